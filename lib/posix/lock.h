// The request lock's life, as claim.cpp opens and closes the port.
#pragma once

void lock_create();
void lock_destroy();

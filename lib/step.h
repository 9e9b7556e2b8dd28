// Whether an answer belongs to its request. The device's replies carry no
// sequence number: a reply that came late, or twice, reads like the answer
// to the next request. This is the one place that decides when the line is
// in step, when it is in doubt, and how it gets back in step.
//
// - Stray bytes before a request, a time-out and a garbled or wrongly sized
//   reply put the line in doubt. No request goes out on a line in doubt:
//   the line is first brought back in step by asking the device for the text
//   of one of its error numbers (one other than the last asked), whose answer
//   can belong to no other request; what comes before it is thrown away.
// - The answer to a request that changes the device's files (erase,
//   rename, remove a folder, a write's open and close) counts only when the
//   line stays quiet for a short while after it; bytes then put that answer
//   in doubt, and the operation asks the device what happened. Strays seen
//   within the next two exchanges put it in doubt too: the device is then
//   asked, once the line is back in step.
// - After such signs the line is careful for a while: each request goes only
//   once the line has been quiet, and bytes that follow an answer are taken
//   as its echo. A clean line pays nothing.
#pragma once

#include <cstdint>
#include <string>

// Before a request of `command` goes out, `lead` its payload's first part
// (a counted text, or empty). 0, or the status that keeps it from going out
// (the line could not be brought back in step).
uint32_t step_before_request(uint8_t command, const std::string &lead);
// After its reply, classified as `status`.
void step_after_reply(uint8_t command, uint32_t status);

// Whether the answer just taken may have been another request's: it timed
// out or was garbled.
bool step_answer_in_doubt();
// For the answer just taken to a request that changed files (erase, rename,
// folder removal, a write's open or close): it counts only when the line
// stays quiet for a short while after it, since an answer displaced by a
// stray comes right behind the stray. True when it is in doubt.
bool step_confirm_change();
// The same for an answer that is only shown (an error text), leaving a
// change before it to be settled as it would be.
bool step_answer_followed();
// Whether no request goes out before the line is brought back in step: true
// after a failed attempt to do so.
bool step_in_doubt();
// Whether requests now go only after the line has been quiet; reads then
// vary their chunk sizes, so that an answer that came twice shows by its
// size.
bool step_careful();
// Counts the signs, so far, that answers taken may have been other
// requests' (stray bytes, garbled or wrongly sized replies, time-outs).
unsigned long step_evidence();
// A sign seen by a caller (a malformed listing record, a stream that goes on
// after its end): the line is in doubt.
void step_note_doubt();
// Brings the line back in step now (the caller holds the lock). 0 or a status.
uint32_t step_regain();
// A new link: nothing is known of the line yet.
void step_link_opened();
// Waits for the line to be quiet for the careful window (bytes thrown away):
// true when bytes came, which puts the line in doubt.
bool step_quiet_after_stream();

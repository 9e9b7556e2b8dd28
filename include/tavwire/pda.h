/* tavwire: link to a hand-held device's file server over a serial line.
 * The public C interface of libtavwire.so. Valid C and C++. */
#ifndef TAVWIRE_PDA_H
#define TAVWIRE_PDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Link status numbers. 0 is success; 1..0x10000 are system error numbers
 * (DOS numbering, see doc); negative values are the device's own errors. */
#define PDA_ERR_NAK        0x10001u /* the device answered "NAK" */
#define PDA_ERR_TIMEOUT    0x10004u /* no complete answer in time, or request not written */
#define PDA_ERR_BADREPLY   0x10005u /* reply malformed or of an unknown kind */
#define PDA_ERR_PORTBUSY   0x10010u /* the port is held by another process */
#define PDA_ERR_BUFFER     0x10020u /* caller's buffer too small */
#define PDA_ERR_CAPABILITY 0x10021u /* unknown capability type */

/* The device's own error numbers (its "ERR" replies), as the statuses the
 * library returns for them; negative when read as signed. */
#define PDA_ERR_DEV_BADNAME   ((uint32_t)-24)  /* invalid name */
#define PDA_ERR_DEV_EXISTS    ((uint32_t)-32)  /* the name exists already */
#define PDA_ERR_DEV_NOFILE    ((uint32_t)-33)  /* no such file */
#define PDA_ERR_DEV_FULL      ((uint32_t)-37)  /* the disk is full */
#define PDA_ERR_DEV_ACCESS    ((uint32_t)-39)  /* access denied */
#define PDA_ERR_DEV_NODIR     ((uint32_t)-42)  /* no such folder or drive */
#define PDA_ERR_DEV_NOTEMPTY  ((uint32_t)-62)  /* the folder is not empty */
#define PDA_ERR_DEV_BADHANDLE ((uint32_t)-65)  /* unknown file handle */

/* Capability types of pda_query_capability. */
#define PDA_CAP_VERSION    0  /* the library's version text */
#define PDA_CAP_VALUE1     1
#define PDA_CAP_VALUE2     2
#define PDA_CAP_MAXBPS     3  /* the device's highest bit rate, 32-bit */
#define PDA_CAP_MAXFRAME   4  /* the device's largest frame, 16-bit */
#define PDA_CAP_VALUE5     5
#define PDA_CAP_CODEPAGE   6  /* the device's code page, 32-bit */
#define PDA_CAP_TEXT1      7
#define PDA_CAP_TEXT1B     8  /* the same text as 7 */
#define PDA_CAP_SIZEUNIT   9  /* unit of drive sizes, 8-bit, 0..3 */

/* Progress codes: first argument of the progress function. */
#define PDA_PG_DONE        0
#define PDA_PG_RETRY       1
#define PDA_PG_FAILED      3
#define PDA_PG_LINK        4
#define PDA_PG_SPEED       5
#define PDA_PG_UNLINK      6
#define PDA_PG_LISTING     7
#define PDA_PG_TRANSFER    8
#define PDA_PG_ERRORTEXT   9
#define PDA_PG_RENAME      10
#define PDA_PG_COPY        11
#define PDA_PG_DELETE      12
#define PDA_PG_OPEN        13
#define PDA_PG_CLOSE       14
#define PDA_PG_ATTRIBUTES  15
#define PDA_PG_TIMEDATE    16
#define PDA_PG_GETDATA     17
#define PDA_PG_DIRMAKE     18
#define PDA_PG_DIRREMOVE   19
/* The line carried bytes that no request asked for (bytes waiting before a
 * request, a reply of an unexpected length): an answer taken earlier may
 * have belonged to another request, so a transfer since then is to be
 * checked before it counts. Value 0. The display shows nothing for it. */
#define PDA_PG_DESYNC      22

/* Entry attribute bits. */
#define PDA_ATTR_READONLY  0x01
#define PDA_ATTR_HIDDEN    0x02
#define PDA_ATTR_SYSTEM    0x04
#define PDA_ATTR_DIRECTORY 0x10
#define PDA_ATTR_MODIFIED  0x20

#if defined(__GNUC__)
#define PDA_API __attribute__((visibility("default")))
#else
#define PDA_API
#endif

typedef void (*pda_progressfn)(int32_t code, int32_t value);

typedef struct pda_finddata {
    char name[128];
    int32_t attrib;
    int32_t size;
    int32_t mtime;   /* device wall-clock seconds since 1970, no zone */
    void *cursor;    /* the library's listing state; NULL when none */
} pda_finddata;

typedef struct pda_drivestatus {
    int32_t total_space;
    int32_t free_space;
    char label[32];
} pda_drivestatus;

PDA_API uint32_t pda_machine_get_error(int32_t number, char *text);
PDA_API uint32_t pda_fileread(const char *handle, int32_t size, void *buffer);
PDA_API uint32_t pda_fileopen(const char *path, const char *mode, char **handle);
PDA_API uint32_t pda_dir_make(const char *path);
PDA_API uint32_t pda_drive_query_status(const char *drive, pda_drivestatus *status);
PDA_API uint32_t pda_findnext(pda_finddata *record);
PDA_API uint32_t pda_fileclose(char *handle);
PDA_API uint32_t pda_findclose(pda_finddata *record);
PDA_API uint32_t pda_filewrite(const char *handle, int32_t size, const void *data);
PDA_API uint32_t pda_findfirst(const char *path, int32_t attributes, pda_finddata *record);
PDA_API uint32_t pda_getdrives(char **buffer);   /* *buffer points to the caller's buffer of 256 chars */
PDA_API uint32_t pda_filedelete(const char *path);
PDA_API uint32_t pda_filerename(const char *old_path, const char *new_path);
PDA_API uint32_t pda_file_change_timedate(const char *path, int32_t time);
PDA_API uint32_t pda_dir_remove(const char *path);
PDA_API uint32_t pda_file_change_attributes(const char *path, uint32_t clear_mask, uint32_t set_mask);
PDA_API uint32_t pda_machine_link(const char *port, const char *bps_text, int32_t default_bps, char parity, int16_t data_bits, int16_t stop_bits);
PDA_API uint32_t pda_file_getdata(const char *name, pda_finddata *record);
PDA_API uint32_t pda_filecopylocal(const char *source, const char *destination);
PDA_API uint32_t pda_set_sortorder(const char *order);
PDA_API uint32_t pda_machine_linked(void);
PDA_API void     pda_machine_unlink(void);
PDA_API void     pda_request_cancel(void);
PDA_API void     pda_set_progressfn(pda_progressfn fn);
PDA_API uint32_t pda_query_capability(uint32_t type, void *buffer, int32_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif

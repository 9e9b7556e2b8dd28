/* tavwire: link to a hand-held device's file server over a serial line.
 * The public C interface of libtavwire.so. Valid C and C++.
 *
 * A program links with pda_machine_link, makes its requests and ends with
 * pda_machine_unlink. All state (port, device information, progress
 * function, sort order, cancel request) is per process; requests of several
 * threads are serialised by one lock.
 *
 * Paths name device entries such as "M:\\DOCS\\NOTES.TXT", in the PC's
 * character set (the locale's; UTF-8 under the C and POSIX locales); the
 * library converts them to and from the device's code page. A path the
 * device cannot hold as it is meant is refused before any request: a
 * character its code page lacks with the status of EILSEQ (0xF054), a part
 * longer than 127 bytes with that of ENAMETOOLONG (0xF024).
 *
 * Ownership: the caller allocates and owns every record and buffer it
 * passes; the library owns a listing from pda_findfirst until pda_findclose
 * and a file handle from pda_fileopen until pda_fileclose. */
#ifndef TAVWIRE_PDA_H
#define TAVWIRE_PDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ----
 * Every function but the four that cannot fail returns a status: 0 for
 * success; 1..0x10000 a system error number in DOS numbering (2 not found,
 * 3 path not found, 5 access denied, 21 no port open or the port gone,
 * 32 port in use by a program that is not of this library, 87 invalid
 * parameter, 0xF004 interrupted by pda_request_cancel, 0xF000 + errno for
 * errors DOS has no number for); from 0x10001 the link's own numbers below;
 * read as signed, a negative value is the device's own error number (its
 * "ERR" reply), also below. pda_machine_get_error gives the text of any. */
#define PDA_ERR_NAK 0x10001u        /* the device answered "NAK" */
#define PDA_ERR_TIMEOUT 0x10004u    /* no complete answer in time, or request not written */
#define PDA_ERR_BADREPLY 0x10005u   /* reply malformed or of an unknown kind */
#define PDA_ERR_PORTBUSY 0x10010u   /* the port is held by another process */
#define PDA_ERR_BUFFER 0x10020u     /* caller's buffer too small */
#define PDA_ERR_CAPABILITY 0x10021u /* unknown capability type */

/* The device's own error numbers (its "ERR" replies), as the statuses the
 * library returns for them; negative when read as signed. */
#define PDA_ERR_DEV_BADNAME ((uint32_t)-24)   /* invalid name */
#define PDA_ERR_DEV_EXISTS ((uint32_t)-32)    /* the name exists already */
#define PDA_ERR_DEV_NOFILE ((uint32_t)-33)    /* no such file */
#define PDA_ERR_DEV_FULL ((uint32_t)-37)      /* the disk is full */
#define PDA_ERR_DEV_ACCESS ((uint32_t)-39)    /* access denied */
#define PDA_ERR_DEV_NODIR ((uint32_t)-42)     /* no such folder or drive */
#define PDA_ERR_DEV_NOTEMPTY ((uint32_t)-62)  /* the folder is not empty */
#define PDA_ERR_DEV_BADHANDLE ((uint32_t)-65) /* unknown file handle */

/* Capability types of pda_query_capability. */
#define PDA_CAP_VERSION 0 /* the library's version text */
#define PDA_CAP_VALUE1 1  /* further numbers of the device, 16-bit */
#define PDA_CAP_VALUE2 2
#define PDA_CAP_MAXBPS 3   /* the device's highest bit rate, 32-bit */
#define PDA_CAP_MAXFRAME 4 /* the device's largest frame, 16-bit */
#define PDA_CAP_VALUE5 5   /* 8-bit */
#define PDA_CAP_CODEPAGE 6 /* the device's code page, 32-bit */
#define PDA_CAP_TEXT1 7    /* the device's information text */
#define PDA_CAP_TEXT1B 8   /* the same text as 7 */
#define PDA_CAP_SIZEUNIT 9 /* unit of drive sizes, 8-bit, 0..3 */

/* Progress codes: first argument of the progress function. */
#define PDA_PG_DONE 0
#define PDA_PG_RETRY 1
#define PDA_PG_FAILED 3
#define PDA_PG_LINK 4
#define PDA_PG_SPEED 5
#define PDA_PG_UNLINK 6
#define PDA_PG_LISTING 7
#define PDA_PG_TRANSFER 8
#define PDA_PG_ERRORTEXT 9
#define PDA_PG_RENAME 10
#define PDA_PG_COPY 11
#define PDA_PG_DELETE 12
#define PDA_PG_OPEN 13
#define PDA_PG_CLOSE 14
#define PDA_PG_ATTRIBUTES 15
#define PDA_PG_TIMEDATE 16
#define PDA_PG_GETDATA 17
#define PDA_PG_DIRMAKE 18
#define PDA_PG_DIRREMOVE 19
/* The line carried bytes that no request asked for (bytes waiting before a
 * request or following an answer, a garbled reply or one of an unexpected
 * length): an answer taken earlier may have belonged to another request,
 * so a transfer since then is to be checked before it counts. The library
 * sends no further request before the line is back in step. Value 0. The
 * display shows nothing for it. */
#define PDA_PG_DESYNC 22

/* Entry attribute bits. */
#define PDA_ATTR_READONLY 0x01
#define PDA_ATTR_HIDDEN 0x02
#define PDA_ATTR_SYSTEM 0x04
#define PDA_ATTR_DIRECTORY 0x10
#define PDA_ATTR_MODIFIED 0x20

#if defined(__GNUC__)
#define PDA_API __attribute__((visibility("default")))
#else
#define PDA_API
#endif

/* The progress function: (code, value), called on the caller's thread,
 * sometimes while the library holds its request lock, so it must not call
 * the library. */
typedef void (*pda_progressfn)(int32_t code, int32_t value);

/* One device entry, in a record the caller owns. */
typedef struct pda_finddata {
    char name[128]; /* NUL-terminated, in the PC's character set */
    int32_t attrib; /* PDA_ATTR_ bits */
    int32_t size;
    int32_t mtime; /* device wall-clock seconds since 1970, no zone */
    void *cursor;  /* the library's listing state; NULL when none */
} pda_finddata;

/* One drive's space and label, in a record the caller owns. */
typedef struct pda_drivestatus {
    int32_t total_space; /* in the unit of PDA_CAP_SIZEUNIT */
    int32_t free_space;
    char label[32];
} pda_drivestatus;

/* ---- The link ---- */

/* Claims the port (a path, COMn for /dev/ttyS(n-1), or a name under /dev/;
 * NULL means COM2), sets the line from TAVBPS (default 9600), 8 data bits,
 * no parity and 1 stop bit, opens the link, raises the bit rate to the
 * device's highest (at most TAVMAXBPS) and prepares the name translation.
 * The last five arguments are not read; programs pass getenv("TAVBPS"),
 * 9600, 'N', 8 and 1. Reports PDA_PG_LINK, PDA_PG_SPEED with the rate, then
 * PDA_PG_DONE or PDA_PG_FAILED. Returns 0; PDA_ERR_PORTBUSY when another
 * process (or this one) holds the port; a system error for a port that
 * cannot be opened or claimed; PDA_ERR_TIMEOUT, PDA_ERR_NAK or
 * PDA_ERR_BADREPLY when the device does not open the link. */
PDA_API uint32_t pda_machine_link(const char *port, const char *bps_text, int32_t default_bps, char parity,
                                  int16_t data_bits, int16_t stop_bits);

/* Closes the link and the port and leaves the port as the link found it
 * (line settings, DTR, the driver's low-latency flag); safe without a
 * link. A process that ends without it gets its port put back at exit. */
PDA_API void pda_machine_unlink(void);

/* 1 while linked, else 0. */
PDA_API uint32_t pda_machine_linked(void);

/* Copies the item `type` (PDA_CAP_) of the device information into the
 * caller's buffer: a number in host byte order of the width the constant
 * names, or a NUL-terminated text. Needs no link (numbers are 0 and texts
 * empty before the first one). Returns 0, PDA_ERR_BUFFER when buffer is
 * NULL or buffer_size too small, PDA_ERR_CAPABILITY for an unknown type. */
PDA_API uint32_t pda_query_capability(uint32_t type, void *buffer, int32_t buffer_size);

/* Writes the text of the status `number` into the caller's `text` of at
 * least 256 bytes: the device's own text for its (negative) numbers, which
 * takes an exchange (and the link), fixed texts for the link's numbers,
 * "Unknown error" otherwise. Returns 0; PDA_ERR_BUFFER for a NULL text; for
 * a device number the status of its exchange. */
PDA_API uint32_t pda_machine_get_error(int32_t number, char *text);

/* ---- Listing ---- */

/* Lists the directory or pattern `path` (such as "M:\\DOCS\\*.*") in the
 * order of pda_set_sortorder and puts the first entry into the caller's
 * record; `attributes` is not read (pass -1). The library then owns the
 * listing behind record->cursor until pda_findclose. Reports PDA_PG_LISTING
 * with the count of entries so far, then PDA_PG_DONE. Returns 0; 2 for a
 * listing without entries; the device's error (PDA_ERR_DEV_NODIR, ...);
 * PDA_ERR_TIMEOUT (each record within the time-out, the whole listing
 * within 40 time-outs and twice its line time); PDA_ERR_BADREPLY when
 * listings keep coming malformed; 0xF004 after a cancel request; 21 without
 * a link. A record whose length is not that of its name, or bytes after
 * the stream's end, put the listing in doubt: the folder is listed again
 * until two listings agree (a fourth decides). On failure record->cursor is
 * NULL. */
PDA_API uint32_t pda_findfirst(const char *path, int32_t attributes, pda_finddata *record);

/* The next entry of the record's listing: 0, or 1 when there is none (the
 * record then stays as it was). Needs no link. */
PDA_API uint32_t pda_findnext(pda_finddata *record);

/* Frees the listing held by the record (none: nothing); 0. */
PDA_API uint32_t pda_findclose(pda_finddata *record);

/* The order of later listings: up to five keys, each of N name, G
 * directories first, E extension, S size, D time, after '-' for descending;
 * NULL restores name order. 0, or 1 at a character that is not a key. */
PDA_API uint32_t pda_set_sortorder(const char *order);

/* Describes one entry (no wild cards) in the caller's record, whose cursor
 * it leaves alone. Reports PDA_PG_GETDATA. Returns 0; 87 for a pattern or
 * "ROM::" (nothing sent); the device's error (PDA_ERR_DEV_NOFILE, ...);
 * PDA_ERR_TIMEOUT; PDA_ERR_BADREPLY. */
PDA_API uint32_t pda_file_getdata(const char *name, pda_finddata *record);

/* Writes the device's drive list (such as "C:M:") into the caller's buffer
 * of 256 bytes that *buffer points to. Returns 0, 87 when either pointer is
 * NULL, or the status of the exchange. */
PDA_API uint32_t pda_getdrives(char **buffer);

/* Fills the caller's record with the space and label of a drive such as
 * "M:" (sent as it is); a failure leaves the record as it was. Returns 0,
 * the status of the exchange, or PDA_ERR_BADREPLY for a short reply. */
PDA_API uint32_t pda_drive_query_status(const char *drive, pda_drivestatus *status);

/* ---- File and directory operations ----
 * One exchange each. Each reports its progress code (PDA_PG_DIRMAKE, ...)
 * with 0, then PDA_PG_DONE or PDA_PG_FAILED with that code, and returns 0,
 * the device's error, PDA_ERR_TIMEOUT, PDA_ERR_NAK or PDA_ERR_BADREPLY, or
 * 21 without a link. The device renames and copies onto no existing name.
 * An erase, rename or folder removal whose answer may have been another
 * request's (it timed out, came garbled, or bytes followed it) is settled
 * by asking the device for the names involved, once the line is back in
 * step; one the device did not carry out is made again. PDA_ERR_TIMEOUT
 * and PDA_ERR_BADREPLY then mean that its outcome could not be learned. */

PDA_API uint32_t pda_dir_make(const char *path);
PDA_API uint32_t pda_dir_remove(const char *path);
PDA_API uint32_t pda_filedelete(const char *path);
PDA_API uint32_t pda_filerename(const char *old_path, const char *new_path);
/* Has the device copy its file; no data cross the line. */
PDA_API uint32_t pda_filecopylocal(const char *source, const char *destination);
/* Clears and sets the bits read-only, hidden, system and modified; other
 * bits of the masks are ignored. */
PDA_API uint32_t pda_file_change_attributes(const char *path, uint32_t clear_mask, uint32_t set_mask);
/* Sets the time of a file (device wall-clock seconds). */
PDA_API uint32_t pda_file_change_timedate(const char *path, int32_t time);

/* ---- Transfer ---- */

/* Opens a file: mode "rs" to read, "od" to create or truncate for writing.
 * *handle receives a text the library allocates; it stays the library's
 * until pda_fileclose frees it. Reports PDA_PG_OPEN. Returns 0, or a status
 * as the file operations do (*handle then untouched). When the answer may
 * have been another request's, the link is reset so that the device drops
 * any handle it gave meanwhile; a read is then opened once more, a write
 * fails with PDA_ERR_TIMEOUT or PDA_ERR_BADREPLY (the file may have been
 * made or emptied). */
PDA_API uint32_t pda_fileopen(const char *path, const char *mode, char **handle);

/* Reads `size` bytes of the file into the caller's buffer, or writes `size`
 * bytes from the caller's data, in chunks of the device's frame; a later
 * call goes on where this one ended. A chunk is tried up to four times
 * (PDA_PG_RETRY with the count); after a lost answer the file is opened
 * again and the transfer goes back in step. A read that saw stray bytes on
 * the line reads what this call read again, and while the line stays in
 * doubt its chunks take three sizes in turn, so that an answer that comes
 * twice shows by its size. Reports PDA_PG_TRANSFER with
 * the percentage done. Returns 0; 21 without a link; 87 for a NULL handle
 * or a frame too small for a chunk; 0xF004 after a cancel request (checked
 * between chunks); else the status of the chunk that failed last. */
PDA_API uint32_t pda_fileread(const char *handle, int32_t size, void *buffer);
PDA_API uint32_t pda_filewrite(const char *handle, int32_t size, const void *data);

/* Closes the file and frees the handle, whatever the outcome. Reports
 * PDA_PG_CLOSE. Returns 0, or a status as the file operations do (a refused
 * close may mean the device did not keep what was written). A close that
 * fails, or whose answer may have been another request's, resets the link
 * so that the device drops the handle: handles given out before are then
 * opened again by the next transfer that uses them. */
PDA_API uint32_t pda_fileclose(char *handle);

/* ---- Progress and cancel ---- */

/* Installs the progress function (NULL: one that does nothing). An
 * operation reports (its code, 0) when it starts and (PDA_PG_DONE or
 * PDA_PG_FAILED, its code) when it ends. */
PDA_API void pda_set_progressfn(pda_progressfn fn);

/* Records a cancel request; safe in a signal handler. Transfers and
 * listings stop at their next chunk or entry with 0xF004. From the first
 * request on, every wait on the line (clean-up included) ends one time-out
 * after it at the latest; a second request ends every wait at once. The
 * request stays for the life of the process. */
PDA_API void pda_request_cancel(void);

#ifdef __cplusplus
}
#endif

#endif

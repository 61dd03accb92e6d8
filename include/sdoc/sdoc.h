/*
 * libDocumentacion-Qorn: the documentation module of the suite.
 *
 * Conventions
 * - Every argument is a caller-owned byte area passed by reference; the module never keeps a
 *   pointer to it after the call returns and never allocates for the caller.
 * - Character fields are padded with spaces and never terminated. Digit fields hold ASCII
 *   decimal digits. A signed digit field carries the sign in its last byte: '0'..'9' for zero
 *   or positive, 'p'..'y' for negative ("00r" is -2).
 * - Binary words are 2-byte little-endian signed integers, read and written byte by byte.
 * - Widths are fixed per routine: common area 250,542 bytes, operation 5, status 7, key number
 *   4, open mode 3. Record and key widths are the routine's own: the README's table of
 *   routines lists them (`sdoc routines` prints it).
 * - The common area is always the full 250,542 bytes (SDOC_COMMON_AREA_SIZE): the module reads
 *   and writes fields up to its last byte (the edition name at 250,490..250,541).
 * - What comes back in the arguments of a file-access routine, after every call:
 *     operation   "00002"  (whatever the request was)
 *     key number  "0000"
 *     open mode   "000"
 *     status      the request's status as AUDFILE left it: the module writes the status,
 *                 then hands that same field to AUDFILE as AUDFILE's own status argument
 *     record, key buffers: as the record manager left them, never past their widths; a key
 *                 wider than its buffer (a file of another layout) is looked for as the
 *                 buffer's bytes followed by spaces and comes back cut to the buffer
 *   and the return value is AUDFILE's return value. So a caller sets the operation and the
 *   key number again before every call: a get-next loop along key 1 that sets only the
 *   operation stops after one record with status 7 (its get next asks for key 0), and one
 *   that sets neither inserts the record it has just read.
 * - No exception crosses an entry point. Statuses come back in the status field; the return
 *   value of a file-access routine is the return value of the audit-trail routine.
 * - Outside routines ("FERRMSG", "AUDFILE", ...) are answered, in this order, by the host's
 *   sdoc_bind, inside an initialised GnuCOBOL run unit by the run unit's program of that name
 *   (found as a COBOL CALL finds it; SDOC_RUN_UNIT_LOOKUP=off keeps the built-ins), then by
 *   the built-in routine. Inside a run unit the end of the run (a catalogue failure) is
 *   COBOL's STOP RUN with the exit code. libcob is found at run time, never linked.
 * - The routines are not re-entrant: calls to one routine must be serialised by the callers.
 *   Different routines share no state.
 */
#ifndef SDOC_SDOC_H_
#define SDOC_SDOC_H_

/* SDOC_EXPORT marks the library's functions. On Windows a program that calls the DLL imports
   them (__declspec(dllimport): each call goes through the import table, and &SDOCA01 is the
   DLL's own address); the module's own sources, and programs that link its objects into
   themselves, define SDOC_BUILDING_MODULE and export them instead. */
#if defined(_WIN32) && defined(SDOC_BUILDING_MODULE)
#define SDOC_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define SDOC_EXPORT __declspec(dllimport)
#else
#define SDOC_EXPORT __attribute__((visibility("default")))
#endif

/* SDOC_CALL: the C calling convention, in which the caller clears its arguments from the
   stack. Every function here uses it, also in the 32-bit DLL (where it is named, so that a
   program compiled with another default, such as stdcall's /Gz or -mrtd, still calls them
   right); on 64-bit Windows and elsewhere there is only the one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define SDOC_CALL __cdecl
#else
#define SDOC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. sdoc_version() tells the version of the library that was
   loaded, which may be newer: a library answers to every header of its major version. */
#define SDOC_VERSION_MAJOR 1
#define SDOC_VERSION_MINOR 0
#define SDOC_VERSION_PATCH 0
#define SDOC_VERSION_STRING "1.0.0"

#define SDOC_COMMON_AREA_SIZE 250542

/* The seven-argument file-access routines. */
#define SDOC_DECLARE_SEVEN(name)                                                        \
  SDOC_EXPORT int SDOC_CALL name(unsigned char *common, unsigned char *operation,       \
                                 unsigned char *record, unsigned char *key1,            \
                                 unsigned char *status, unsigned char *key_number,      \
                                 unsigned char *open_mode)
SDOC_DECLARE_SEVEN(SDOCA01);
SDOC_DECLARE_SEVEN(SDOCA02);
SDOC_DECLARE_SEVEN(SDOCA03);
SDOC_DECLARE_SEVEN(SDOCA04);
SDOC_DECLARE_SEVEN(SDOCA05);
SDOC_DECLARE_SEVEN(SDOCA06);
SDOC_DECLARE_SEVEN(SDOCA07);
SDOC_DECLARE_SEVEN(SDOCA08);
SDOC_DECLARE_SEVEN(SDOCA10);
SDOC_DECLARE_SEVEN(SDOCA11);
SDOC_DECLARE_SEVEN(SDOCA12);
SDOC_DECLARE_SEVEN(SDOCA13);
SDOC_DECLARE_SEVEN(SDOCA14);
SDOC_DECLARE_SEVEN(SDOCA15);
SDOC_DECLARE_SEVEN(SDOCA16);
SDOC_DECLARE_SEVEN(SDOCA17);
SDOC_DECLARE_SEVEN(SDOCA18);
SDOC_DECLARE_SEVEN(SDOCA20);
SDOC_DECLARE_SEVEN(SDOCA21);
SDOC_DECLARE_SEVEN(SDOCA22);
#undef SDOC_DECLARE_SEVEN

/* SDOCA09 has no key buffer: its record is the key buffer of every operation. */
SDOC_EXPORT int SDOC_CALL SDOCA09(unsigned char *common, unsigned char *operation,
                                  unsigned char *record, unsigned char *status,
                                  unsigned char *key_number, unsigned char *open_mode);

/* SDOCA19 and SDOCA23 take a second key buffer, selected by key number "0002". */
SDOC_EXPORT int SDOC_CALL SDOCA19(unsigned char *common, unsigned char *operation,
                                  unsigned char *record, unsigned char *key1, unsigned char *key2,
                                  unsigned char *status, unsigned char *key_number,
                                  unsigned char *open_mode);
SDOC_EXPORT int SDOC_CALL SDOCA23(unsigned char *common, unsigned char *operation,
                                  unsigned char *record, unsigned char *key1, unsigned char *key2,
                                  unsigned char *status, unsigned char *key_number,
                                  unsigned char *open_mode);

/* The creation routine: builds a missing data file ("SDOCA01 " .. "SDOCA22 ") under `path`.
   record_length and page_size are binary words; result becomes "00" or "09". */
SDOC_EXPORT int SDOC_CALL SDOCR01(unsigned char *common, unsigned char *creation_name,
                                  unsigned char *file_name, unsigned char *path,
                                  unsigned char *record_length, unsigned char *page_size,
                                  unsigned char *result);

/* A routine called by name: its arguments by reference, in the caller's order. */
typedef int (SDOC_CALL *sdoc_routine)(void *const args[], int count);

/* Puts `call` in place of the outside routine `name` for the rest of the process;
   `on_cancel`, when not null, runs each time the module cancels that routine.
   A null `call` brings the built-in routine back. 0 on success, -1 for an unknown name.
   Names: "_BTRV", "FERRMSG", "FPROBE", "AUDPREP", "AUDFILE", "CATFILE", "PATHMAP",
   "PATHCHK", "load_library", "upper_case", "clock", "end_run". */
SDOC_EXPORT int SDOC_CALL sdoc_bind(const char *name, sdoc_routine call,
                                    void (SDOC_CALL *on_cancel)(void));

/* Cancels the module's routine `name` ("SDOCA01".."SDOCA23", "SDOCR01"): its next call starts
   from its initial state. 0 on success, -1 for an unknown name. */
SDOC_EXPORT int SDOC_CALL sdoc_cancel(const char *name);

/* sdoc_cancel for COBOL programs: `name` is an 8-character field, padded with spaces and not
   terminated ("SDOCA11 "). Inside a GnuCOBOL run unit a COBOL CANCEL "SDOCA11" does the same
   when the library runs with the libcob it was built for; this entry works with any. */
SDOC_EXPORT int SDOC_CALL SDOCCANC(unsigned char *name);

/* Our record manager, the default of "_BTRV": 7 or 9 arguments as "_BTRV" takes them:
   operation (word), status (word), position block (128), data buffer, data length (word),
   key buffer, key number (word)[, 15-byte area, word]. Returns the status. */
SDOC_EXPORT int SDOC_CALL sdoc_btrv(void *const args[], int count);

/* The loaded library's version, "MAJOR.MINOR.PATCH": static text, never null. */
SDOC_EXPORT const char *SDOC_CALL sdoc_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SDOC_SDOC_H_ */

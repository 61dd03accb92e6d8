      *> SDOCCOMM: the suite's common area as the documentation module
      *> uses it. Every routine of the module takes it first, and it
      *> must be the full 250,542 bytes: the module reads and writes
      *> fields up to its last byte. The comments give each field's
      *> offset from the start of the area (COBOL position = offset+1).
      *> Fields marked "copied" go unchanged into every audit record;
      *> the others are written by the extended-form routines
      *> (SDOCA02..SDOCA10) around their catalogue lookup.
       01  SDOC-COMMON-AREA.
      *>     offset 0
           05  FILLER                    PIC X(5).
      *>     offset 5: set to "0" before each catalogue lookup
           05  SDOC-CA-LOOKUP-MARKER     PIC X.
      *>     offset 6: the caller's operation while CATFILE runs
           05  SDOC-CA-LOOKUP-OPERATION  PIC X(5).
      *>     offset 11
           05  FILLER                    PIC X(13).
      *>     offset 24: copied (audit record offset 258)
           05  SDOC-CA-AUDIT-24          PIC X(4).
      *>     offset 28
           05  FILLER                    PIC X(94).
      *>     offset 122: copied (audit record offset 324); "1" makes a
      *>     blank catalogue path end the lookup without a path
           05  SDOC-CA-AUDIT-122         PIC X.
      *>     offset 123
           05  FILLER                    PIC X(42).
      *>     offset 165: copied (audit record offset 18); the
      *>     "terminal" of sdoc serve's console
           05  SDOC-CA-AUDIT-165         PIC X(8).
           05  SDOC-CA-TERMINAL REDEFINES SDOC-CA-AUDIT-165
                                         PIC X(8).
      *>     offset 173
           05  FILLER                    PIC X(8).
      *>     offset 181: copied (audit record offset 282)
           05  SDOC-CA-AUDIT-181         PIC X(8).
      *>     offset 189
           05  FILLER                    PIC X(189).
      *>     offset 378: copied (audit record offset 58)
           05  SDOC-CA-AUDIT-378         PIC X(100).
      *>     offset 478
           05  FILLER                    PIC X(1420).
      *>     offset 1898: copied to offset 250,490 for PATHCHK
           05  SDOC-CA-PATHCHK-SOURCE    PIC X(35).
      *>     offset 1933
           05  FILLER                    PIC X(126).
      *>     offset 2059: 9th argument of the record manager's
      *>     nine-argument call (SDOCA03..SDOCA10), a binary word
           05  SDOC-CA-BTRV-WORD         PIC S9(4) COMP-5.
      *>     offset 2061: its 8th argument
           05  SDOC-CA-BTRV-TEXT         PIC X(15).
      *>     offset 2076
           05  FILLER                    PIC X(721).
      *>     offset 2797: length handed to the upper-casing service
           05  SDOC-CA-UPPER-LENGTH      PIC S9(4) COMP-5.
      *>     offset 2799: its one-byte outcome
           05  SDOC-CA-UPPER-OUTCOME     PIC X.
      *>     offset 2800
           05  FILLER                    PIC X(81).
      *>     offset 2881: "S" while FERRMSG reports a catalogue
      *>     failure (its return value is then the run's exit code),
      *>     "N" after it
           05  SDOC-CA-CATALOG-FAILURE   PIC X.
               88  SDOC-CA-CATALOG-FAILING   VALUE "S".
      *>     offset 2882
           05  FILLER                    PIC X(247577).
      *>     offset 250459: copied (audit record offset 0); the
      *>     "user" of sdoc serve's console
           05  SDOC-CA-AUDIT-250459      PIC X(18).
           05  SDOC-CA-USER REDEFINES SDOC-CA-AUDIT-250459
                                         PIC X(18).
      *>     offset 250477
           05  FILLER                    PIC X.
      *>     offset 250478: the caller's operation, key number and
      *>     open mode, saved around the catalogue lookup
           05  SDOC-CA-SAVED-OPERATION   PIC X(5).
      *>     offset 250483
           05  SDOC-CA-SAVED-KEY-NUMBER  PIC X(4).
      *>     offset 250487
           05  SDOC-CA-SAVED-OPEN-MODE   PIC X(3).
      *>     offset 250490: the product edition; "QORN 2000" makes the
      *>     extended form read its "A" catalogue entry ("SDOCA04A").
      *>     Scratch during PATHCHK, which leaves it all spaces.
           05  SDOC-CA-EDITION           PIC X(52).
               88  SDOC-CA-EDITION-QORN-2000 VALUE "QORN 2000".
      *>     offset 250542: the end; the area is 250,542 bytes

      *> SDOCSUIT: the arguments of the suite's routines that the
      *> module calls by name, for a shop that writes its own. With
      *> SDOCCOMM (common area), SDOCARGS, SDOCAUDR and SDOCCATE:
      *>   FERRMSG USING SDOC-COMMON-AREA SDOC-NAME SDOC-WORD-1
      *>           SDOC-WORD-2           (operation, status)
      *>     cancelled after every report: it starts afresh each time.
      *>     RETURN-CODE matters only after a catalogue failure
      *>     (SDOC-CA-CATALOG-FAILING): it is then the run's exit code.
      *>   FPROBE  USING SDOC-PATH SDOC-RESULT    ("00" present)
      *>   AUDPREP USING SDOC-COMMON-AREA SDOC-AUDIT-RECORD
      *>   AUDFILE, CATFILE: see SDOCAUDR, SDOCCATE
      *>   PATHMAP USING SDOC-COMMON-AREA SDOC-NAME SDOC-PATH
      *>           SDOC-PATH-2           (cancelled after each call)
      *>   PATHCHK USING SDOC-COMMON-AREA SDOC-NAME SDOC-PATH
      *>           SDOC-WORD-1 SDOC-WORD-2 SDOC-RESULT
      *>                                 (record length, page size)
      *> Binary words are 2-byte little-endian: COMP-5 on the
      *> little-endian machines the suite runs on (not COMP, which
      *> GnuCOBOL keeps big-endian).
       01  SDOC-NAME                     PIC X(8).
       01  SDOC-WORD-1                   PIC S9(4) COMP-5.
       01  SDOC-WORD-2                   PIC S9(4) COMP-5.
       01  SDOC-PATH                     PIC X(44).
       01  SDOC-PATH-2                   PIC X(44).
       01  SDOC-RESULT                   PIC X(2).

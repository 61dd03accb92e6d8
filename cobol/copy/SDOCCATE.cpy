      *> SDOCCATE: a catalogue entry (174 bytes), as the module asks
      *> CATFILE for it:
      *>   PROCEDURE DIVISION USING SDOC-COMMON-AREA SDOC-OPERATION
      *>       SDOC-CATALOG-ENTRY SDOC-STATUS SDOC-KEY-NUMBER
      *>       SDOC-OPEN-MODE.
      *> with operation 00005 (get equal), key number 0000, open mode
      *> 00r (-2) and the entry name filled in. Status 0000000 found,
      *> 0000004 no such entry, 0000084 locked (the module asks
      *> again), anything else ends the run (FERRMSG's return value
      *> is the exit code).
       01  SDOC-CATALOG-ENTRY.
      *>     0: "SDOCA04 ", or "SDOCA04A" under the QORN 2000 edition
           05  SDOC-CE-NAME              PIC X(8).
      *>     8: the path in the suite's form, "\QORN\DATOS\SDOCA04.DAT"
           05  SDOC-CE-PATH              PIC X(44).
      *>     52: the second path (PATHMAP may rewrite both)
           05  SDOC-CE-PATH2             PIC X(44).
      *>     96: not used by the module
           05  FILLER                    PIC X(70).
      *>     166, 170: four digits each
           05  SDOC-CE-RECORD-LENGTH     PIC 9(4).
           05  SDOC-CE-PAGE-SIZE         PIC 9(4).

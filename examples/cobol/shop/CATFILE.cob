      *> The shop's own catalogue: SDOCA04 lives at \SHOP\SDOCA04.DAT;
      *> SDOCA05's catalogue is broken (status 2, which ends the run);
      *> nothing else is catalogued. Every question is written down.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CATFILE.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OPTIONAL ASKED ASSIGN TO "shop-catalog.txt"
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  ASKED.
       01  ASKED-LINE                PIC X(80).
       WORKING-STORAGE SECTION.
       01  WS-ARGUMENTS              PIC 9(4).
       01  WS-NARG                   BINARY-LONG.
       LINKAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCCATE.
       PROCEDURE DIVISION USING SDOC-COMMON-AREA SDOC-OPERATION
                                SDOC-CATALOG-ENTRY SDOC-STATUS
                                SDOC-KEY-NUMBER SDOC-OPEN-MODE.
           CALL "C$NARG" USING WS-NARG END-CALL
           MOVE WS-NARG TO WS-ARGUMENTS
           OPEN EXTEND ASKED
           MOVE SPACES TO ASKED-LINE
           STRING "asked " WS-ARGUMENTS " " SDOC-CE-NAME
                  " operation " SDOC-OPERATION
                  " key " SDOC-KEY-NUMBER
                  " mode " SDOC-OPEN-MODE
                  " marker " SDOC-CA-LOOKUP-MARKER
                  DELIMITED BY SIZE INTO ASKED-LINE
           WRITE ASKED-LINE
           CLOSE ASKED
           EVALUATE SDOC-CE-NAME
              WHEN "SDOCA04 "
                 MOVE "\SHOP\SDOCA04.DAT" TO SDOC-CE-PATH
                 MOVE SPACES TO SDOC-CE-PATH2
                 MOVE 140 TO SDOC-CE-RECORD-LENGTH
                 MOVE 1024 TO SDOC-CE-PAGE-SIZE
                 SET SDOC-ST-SUCCESS TO TRUE
              WHEN "SDOCA05 "
                 SET SDOC-ST-IO-ERROR TO TRUE
              WHEN OTHER
                 SET SDOC-ST-KEY-NOT-FOUND TO TRUE
           END-EVALUATE
           MOVE 0 TO RETURN-CODE
           GOBACK.

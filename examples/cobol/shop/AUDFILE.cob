      *> The shop's own audit trail: every audit record the module
      *> hands over goes into a COBOL file of the shop, with the
      *> operation, key number, open mode and status that came with it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. AUDFILE.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OPTIONAL TRAIL ASSIGN TO "shop-audit.txt"
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  TRAIL.
       01  TRAIL-LINE                PIC X(100).
       WORKING-STORAGE SECTION.
       01  WS-ARGUMENTS              PIC 9(4).
       01  WS-NARG                   BINARY-LONG.
       LINKAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCAUDR.
       PROCEDURE DIVISION USING SDOC-COMMON-AREA SDOC-OPERATION
                                SDOC-AUDIT-RECORD SDOC-AUDIT-KEY
                                SDOC-STATUS SDOC-KEY-NUMBER
                                SDOC-OPEN-MODE.
           CALL "C$NARG" USING WS-NARG END-CALL
           MOVE WS-NARG TO WS-ARGUMENTS
           OPEN EXTEND TRAIL
           MOVE SPACES TO TRAIL-LINE
           STRING "audit " WS-ARGUMENTS " " SDOC-AU-ROUTINE(1:7)
                  " inserts " SDOC-AU-INSERTS
                  " operation " SDOC-OPERATION
                  " key " SDOC-KEY-NUMBER
                  " mode " SDOC-OPEN-MODE
                  " status " SDOC-STATUS
                  " ca24 " SDOC-AU-CA-24
                  DELIMITED BY SIZE INTO TRAIL-LINE
           WRITE TRAIL-LINE
           CLOSE TRAIL
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> The shop's own error routine. The module cancels it after
      *> every report, so its WORKING-STORAGE is fresh each time: the
      *> call counter it writes must always read 0001. During a
      *> catalogue failure it answers 7, which becomes the exit code.
      *> When common-area offset 24 holds CANC it cancels the routine
      *> that reports.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FERRMSG.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OPTIONAL ERROR-LOG ASSIGN TO "shop-errors.txt"
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  ERROR-LOG.
       01  ERROR-LINE               PIC X(80).
       WORKING-STORAGE SECTION.
       01  WS-ARGUMENTS              PIC 9(4).
       01  WS-NARG                   BINARY-LONG.
       01  WS-CALLS                  PIC 9(4) VALUE 0.
       01  WS-OPERATION              PIC 9(4).
       01  WS-STATUS                 PIC 9(4).
       LINKAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCSUIT.
       PROCEDURE DIVISION USING SDOC-COMMON-AREA SDOC-NAME
                                SDOC-WORD-1 SDOC-WORD-2.
           CALL "C$NARG" USING WS-NARG END-CALL
           MOVE WS-NARG TO WS-ARGUMENTS
           ADD 1 TO WS-CALLS
           MOVE SDOC-WORD-1 TO WS-OPERATION
           MOVE SDOC-WORD-2 TO WS-STATUS
           OPEN EXTEND ERROR-LOG
           MOVE SPACES TO ERROR-LINE
           STRING "call " WS-CALLS " of " WS-ARGUMENTS
                  " name " SDOC-NAME
                  " operation " WS-OPERATION " status " WS-STATUS
                  " failure " SDOC-CA-CATALOG-FAILURE
                  DELIMITED BY SIZE INTO ERROR-LINE
           WRITE ERROR-LINE
           CLOSE ERROR-LOG
           IF SDOC-CA-AUDIT-24 = "CANC"
              CANCEL SDOC-NAME
           END-IF
           IF SDOC-CA-CATALOG-FAILING
              MOVE 7 TO RETURN-CODE
           ELSE
              MOVE 0 TO RETURN-CODE
           END-IF
           GOBACK.

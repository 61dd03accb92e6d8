      *> A document moved from one routine's file to another's in a
      *> transaction: SDOCA11 reads and deletes it, SDOCA12 inserts
      *> it, and the end (20) applies both or neither. Begin (1019,
      *> concurrent), end (20) and abort (21) go through any routine
      *> as its other operations do: they are the record manager's,
      *> for every file of the program. An aborted move leaves the
      *> document where it was.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MOVEDOC.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCA11.
       COPY SDOCA12.
       01  WS-FAILED                 PIC 9 VALUE 0.
       01  WS-DOC                    PIC X(20).
       PROCEDURE DIVISION.
           MOVE SPACES TO SDOC-COMMON-AREA
      *>   Who asks, as the audit trail and the console show it.
           MOVE "MOVEDOC-CLERK" TO SDOC-CA-USER
           MOVE "TERM-07" TO SDOC-CA-TERMINAL
           MOVE SPACES TO SDOCA11-RECORD
           MOVE "DOC-0001" TO SDOCA11-PRO
           MOVE "Contract" TO SDOCA11-NOM
           MOVE 0 TO SDOCA11-OPE SDOCA11-EST SDOCA11-SIT
                     SDOCA11-HOR SDOCA11-FPR
           MOVE 2 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           PERFORM EXPECT-SUCCESS
      *>   Begun, then undone: the document stays in SDOCA11's file.
           MOVE "DOC-0001" TO WS-DOC
           PERFORM MOVE-DOCUMENT
           MOVE 21 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           DISPLAY "abort: " SDOC-STATUS
           PERFORM EXPECT-SUCCESS
           PERFORM LOOK-IN-BOTH
           IF SDOCA11-PRO NOT = "DOC-0001" OR SDOC-ST-SUCCESS
              DISPLAY "after the abort the document moved"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   Begun and ended: it is in SDOCA12's file and gone from
      *>   SDOCA11's, both at once.
           PERFORM MOVE-DOCUMENT
           MOVE 20 TO SDOC-OPERATION
           PERFORM CALL-SDOCA12
           DISPLAY "end: " SDOC-STATUS
           PERFORM EXPECT-SUCCESS
           PERFORM LOOK-IN-BOTH
           IF NOT SDOC-ST-SUCCESS OR SDOCA12-PRO NOT = "DOC-0001"
              DISPLAY "after the end the document is not in SDOCA12"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   End without a begin: 39.
           MOVE 20 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           DISPLAY "end without begin: " SDOC-STATUS
           IF SDOC-STATUS NOT = 39
              MOVE 1 TO WS-FAILED
           END-IF
           IF WS-FAILED = 1
              DISPLAY "movedoc FAILED"
              MOVE 1 TO RETURN-CODE
           ELSE
              DISPLAY "movedoc OK"
              MOVE 0 TO RETURN-CODE
           END-IF
           STOP RUN.

      *> Begin, read the document from SDOCA11, insert it into SDOCA12
      *> (as model MOVED), delete it from SDOCA11.
       MOVE-DOCUMENT.
           MOVE 1019 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           DISPLAY "begin: " SDOC-STATUS
           PERFORM EXPECT-SUCCESS
           MOVE WS-DOC TO SDOCA11-PRO
           MOVE 5 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           PERFORM EXPECT-SUCCESS
           MOVE SPACES TO SDOCA12-RECORD
           MOVE "MOVED" TO SDOCA12-MOD
           MOVE SDOCA11-PRO TO SDOCA12-PRO
           MOVE SDOCA11-OPE TO SDOCA12-OPE
           MOVE SDOCA11-EST TO SDOCA12-EST
           MOVE SDOCA11-SIT TO SDOCA12-SIT
           MOVE SDOCA11-HOR TO SDOCA12-HOR
           MOVE SDOCA11-FPR TO SDOCA12-FPR
           MOVE 2 TO SDOC-OPERATION
           PERFORM CALL-SDOCA12
           PERFORM EXPECT-SUCCESS
           MOVE 4 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           PERFORM EXPECT-SUCCESS.

      *> SDOCA11 by the document's key (its record left in
      *> SDOCA11-RECORD when found), then SDOCA12 (status left).
       LOOK-IN-BOTH.
           MOVE WS-DOC TO SDOCA11-PRO
           MOVE 5 TO SDOC-OPERATION
           PERFORM CALL-SDOCA11
           IF NOT SDOC-ST-SUCCESS
              MOVE SPACES TO SDOCA11-PRO
           END-IF
           MOVE "MOVED" TO SDOCA12-MOD
           MOVE WS-DOC TO SDOCA12-PRO
           MOVE 5 TO SDOC-OPERATION
           PERFORM CALL-SDOCA12.

       EXPECT-SUCCESS.
           IF NOT SDOC-ST-SUCCESS
              DISPLAY "operation failed: " SDOC-STATUS
              MOVE 1 TO WS-FAILED
           END-IF.

       CALL-SDOCA11.
           MOVE 0 TO SDOC-KEY-NUMBER SDOC-OPEN-MODE
           CALL "SDOCA11" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA11-RECORD SDOCA11-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL.

       CALL-SDOCA12.
           MOVE 0 TO SDOC-KEY-NUMBER SDOC-OPEN-MODE
           CALL "SDOCA12" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA12-RECORD SDOCA12-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL.

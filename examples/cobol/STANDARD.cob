      *> The standard form from GnuCOBOL. SDOCA11 (seven arguments):
      *> what comes back in the arguments after each call, a walk by
      *> key 0 and by key 1, and CANCEL: a cancelled routine answers
      *> a get next as a fresh one does, with no position. SDOCA19
      *> (eight arguments): a read through the key 2 buffer.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. STANDARD.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY SDOCCOMM.
       COPY SDOCARGS.
       COPY SDOCA11.
       COPY SDOCA19.
       01  WS-FRESH-STATUS           PIC 9(7).
       01  WS-SEEN                   PIC X(60) VALUE SPACES.
       01  WS-AT                     PIC 99 VALUE 1.
       01  WS-FAILED                 PIC 9 VALUE 0.
       01  WS-CANCEL-NAME            PIC X(8) VALUE "SDOCA11 ".
       PROCEDURE DIVISION.
           MOVE SPACES TO SDOC-COMMON-AREA
      *>   A fresh routine has no position: remember its answer.
           SET SDOC-OP-GET-NEXT TO TRUE
           PERFORM CALL-SDOCA11
           MOVE SDOC-STATUS TO WS-FRESH-STATUS
           DISPLAY "fresh get next: " WS-FRESH-STATUS
           IF SDOC-ST-SUCCESS
              MOVE 1 TO WS-FAILED
           END-IF
           MOVE "PLANT-A" TO SDOCA11-PRO
           MOVE "Alpha" TO SDOCA11-NOM
           PERFORM INSERT-ONE
           MOVE "PLANT-B" TO SDOCA11-PRO
           MOVE "Charlie" TO SDOCA11-NOM
           PERFORM INSERT-ONE
           MOVE "PLANT-C" TO SDOCA11-PRO
           MOVE "Bravo" TO SDOCA11-NOM
           PERFORM INSERT-ONE
      *>   A walk by key 0. The operation comes back 00002 after every
      *>   call: it is set again before each one.
           MOVE SPACES TO WS-SEEN
           MOVE 1 TO WS-AT
           SET SDOC-OP-GET-FIRST TO TRUE
           PERFORM CALL-SDOCA11
           PERFORM UNTIL NOT SDOC-ST-SUCCESS
              STRING SDOCA11-PRO(7:1) DELIMITED BY SIZE
                     INTO WS-SEEN WITH POINTER WS-AT
              SET SDOC-OP-GET-NEXT TO TRUE
              PERFORM CALL-SDOCA11
           END-PERFORM
           DISPLAY "walk by key 0: " WS-SEEN(1:3) " then " SDOC-STATUS
           IF WS-SEEN(1:3) NOT = "ABC" OR NOT SDOC-ST-END-OF-FILE
              MOVE 1 TO WS-FAILED
           END-IF
      *>   A walk by key 1 (the names), through the key 1 buffer.
           MOVE SPACES TO WS-SEEN
           MOVE 1 TO WS-AT
           MOVE SPACES TO SDOCA11-KEY1
           SET SDOC-OP-GET-FIRST TO TRUE
           MOVE 1 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA11
           PERFORM UNTIL NOT SDOC-ST-SUCCESS
              STRING SDOCA11-PRO(7:1) DELIMITED BY SIZE
                     INTO WS-SEEN WITH POINTER WS-AT
              SET SDOC-OP-GET-NEXT TO TRUE
              MOVE 1 TO SDOC-KEY-NUMBER
              PERFORM CALL-SDOCA11
           END-PERFORM
           DISPLAY "walk by key 1: " WS-SEEN(1:3)
           IF WS-SEEN(1:3) NOT = "ACB"
              MOVE 1 TO WS-FAILED
           END-IF
      *>   The same walk setting only the operation: the key number
      *>   comes back 0000, so the get next asks for key 0 and answers
      *>   7 (different key number) after one record.
           SET SDOC-OP-GET-FIRST TO TRUE
           MOVE 1 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA11
           SET SDOC-OP-GET-NEXT TO TRUE
           PERFORM CALL-SDOCA11
           DISPLAY "get next without the key number: " SDOC-STATUS
           IF NOT SDOC-ST-DIFFERENT-KEY-NUMBER
              MOVE 1 TO WS-FAILED
           END-IF
      *>   Two steps, then CANCEL: the next get next has no position.
           PERFORM FIRST-AND-NEXT
           CANCEL "SDOCA11"
           SET SDOC-OP-GET-NEXT TO TRUE
           PERFORM CALL-SDOCA11
           DISPLAY "get next after CANCEL: " SDOC-STATUS
           IF SDOC-STATUS NOT = WS-FRESH-STATUS
              MOVE 1 TO WS-FAILED
           END-IF
      *>   The same through the callable entry.
           PERFORM FIRST-AND-NEXT
           CALL "SDOCCANC" USING WS-CANCEL-NAME END-CALL
           IF RETURN-CODE NOT = 0
              MOVE 1 TO WS-FAILED
           END-IF
           SET SDOC-OP-GET-NEXT TO TRUE
           PERFORM CALL-SDOCA11
           DISPLAY "get next after SDOCCANC: " SDOC-STATUS
           IF SDOC-STATUS NOT = WS-FRESH-STATUS
              MOVE 1 TO WS-FAILED
           END-IF
           SET SDOC-OP-CLOSE TO TRUE
           PERFORM CALL-SDOCA11
      *>   Eight arguments: key 2 is bytes 32-33, then bytes 22-31.
           MOVE SPACES TO SDOCA19-RECORD
           MOVE "DOC-0001" TO SDOCA19-BYTES-1-21
           MOVE "PAGE-ONE" TO SDOCA19-BYTES-22-31
           MOVE "P1" TO SDOCA19-BYTES-32-33
           SET SDOC-OP-INSERT TO TRUE
           MOVE 0 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA19
           MOVE SPACES TO SDOCA19-RECORD
           MOVE "P1PAGE-ONE" TO SDOCA19-KEY2
           SET SDOC-OP-GET-EQUAL TO TRUE
           MOVE 2 TO SDOC-KEY-NUMBER
           PERFORM CALL-SDOCA19
           DISPLAY "SDOCA19 by key 2: " SDOC-STATUS " "
                   SDOCA19-BYTES-1-21(1:8)
           IF NOT SDOC-ST-SUCCESS OR SDOCA19-BYTES-1-21 NOT = "DOC-0001"
              MOVE 1 TO WS-FAILED
           END-IF
           IF WS-FAILED = 1
              DISPLAY "standard FAILED"
              MOVE 1 TO RETURN-CODE
           ELSE
              DISPLAY "standard OK"
              MOVE 0 TO RETURN-CODE
           END-IF
           STOP RUN.

       INSERT-ONE.
           SET SDOC-OP-INSERT TO TRUE
           PERFORM CALL-SDOCA11
           IF NOT SDOC-ST-SUCCESS
              DISPLAY "insert: " SDOC-STATUS
              MOVE 1 TO WS-FAILED
           END-IF.

       FIRST-AND-NEXT.
           SET SDOC-OP-GET-FIRST TO TRUE
           PERFORM CALL-SDOCA11
           SET SDOC-OP-GET-NEXT TO TRUE
           PERFORM CALL-SDOCA11
           IF SDOCA11-PRO NOT = "PLANT-B"
              DISPLAY "second record: " SDOCA11-PRO
              MOVE 1 TO WS-FAILED
           END-IF.

      *> Every call: open mode normal; key number 0000 unless set
      *> just before. What comes back is checked each time.
       CALL-SDOCA11.
           MOVE 0 TO SDOC-OPEN-MODE
           CALL "SDOCA11" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA11-RECORD SDOCA11-KEY1 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           IF NOT SDOC-OP-INSERT OR SDOC-KEY-NUMBER NOT = 0
              OR SDOC-OPEN-MODE NOT = 0
              DISPLAY "arguments after the call: " SDOC-OPERATION
                      " " SDOC-KEY-NUMBER " " SDOC-OPEN-MODE
              MOVE 1 TO WS-FAILED
           END-IF.

       CALL-SDOCA19.
           MOVE 0 TO SDOC-OPEN-MODE
           CALL "SDOCA19" USING SDOC-COMMON-AREA SDOC-OPERATION
                SDOCA19-RECORD SDOCA19-KEY1 SDOCA19-KEY2 SDOC-STATUS
                SDOC-KEY-NUMBER SDOC-OPEN-MODE
           END-CALL
           IF NOT SDOC-OP-INSERT OR SDOC-KEY-NUMBER NOT = 0
              OR SDOC-OPEN-MODE NOT = 0
              MOVE 1 TO WS-FAILED
           END-IF.

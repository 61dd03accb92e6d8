      * A shop's program on its own indexed file, unchanged for the
      * record manager: built with
      *   cobc -x -fcallfh=SDOCFH ORDERS.cob $(pkg-config --libs sdocfh)
      * its file ORDERS.DAT lies in the data root (SDOC_ROOT), with the
      * record locks and durability of the module's own files.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ORDERS.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ORDERS ASSIGN TO "ORDERS.DAT"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY IS OR-NUMBER
               ALTERNATE RECORD KEY IS OR-CUSTOMER WITH DUPLICATES
               LOCK MODE IS AUTOMATIC
               FILE STATUS IS WS-FS.
       DATA DIVISION.
       FILE SECTION.
       FD ORDERS.
       01 OR-RECORD.
          05 OR-NUMBER   PIC 9(6).
          05 OR-CUSTOMER PIC X(10).
          05 OR-AMOUNT   PIC 9(7)V99.
       WORKING-STORAGE SECTION.
       01 WS-FS          PIC XX.
       01 WS-COUNT       PIC 9(4) VALUE 0.
       01 WS-TOTAL       PIC 9(9)V99 VALUE 0.
       PROCEDURE DIVISION.
           OPEN OUTPUT ORDERS
           MOVE 100003 TO OR-NUMBER MOVE "ACME" TO OR-CUSTOMER
           MOVE 125.50 TO OR-AMOUNT WRITE OR-RECORD
           MOVE 100001 TO OR-NUMBER MOVE "GLOBEX" TO OR-CUSTOMER
           MOVE 80.00 TO OR-AMOUNT WRITE OR-RECORD
           MOVE 100002 TO OR-NUMBER MOVE "ACME" TO OR-CUSTOMER
           MOVE 12.25 TO OR-AMOUNT WRITE OR-RECORD
           CLOSE ORDERS

      *    ACME's orders, along the alternate key, in the order written.
           OPEN I-O ORDERS
           MOVE "ACME" TO OR-CUSTOMER
           START ORDERS KEY = OR-CUSTOMER
           PERFORM UNTIL WS-FS NOT = "00" AND WS-FS NOT = "02"
              READ ORDERS NEXT
              IF (WS-FS = "00" OR WS-FS = "02")
                 AND OR-CUSTOMER = "ACME"
                 ADD 1 TO WS-COUNT
                 ADD OR-AMOUNT TO WS-TOTAL
              ELSE
                 MOVE "10" TO WS-FS
              END-IF
           END-PERFORM
      *    A REWRITE of the record just read (AUTOMATIC locks it).
           MOVE 100002 TO OR-NUMBER
           READ ORDERS
           ADD 1 TO OR-AMOUNT
           REWRITE OR-RECORD
           CLOSE ORDERS
           IF WS-COUNT = 2 AND WS-TOTAL = 137.75 AND WS-FS = "00"
              DISPLAY "orders OK"
           ELSE
              DISPLAY "orders: " WS-COUNT " " WS-TOTAL " " WS-FS
              MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

      *> Counts the records of the indexed file that CATFAIL wrote.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CATCHECK.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ORDERS ASSIGN TO "shop-orders.dat"
               ORGANIZATION INDEXED ACCESS DYNAMIC
               RECORD KEY ORDER-KEY
               FILE STATUS WS-FILE-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  ORDERS.
       01  ORDER-RECORD.
           05  ORDER-KEY             PIC 9(6).
           05  ORDER-TEXT            PIC X(200).
       WORKING-STORAGE SECTION.
       01  WS-FILE-STATUS            PIC XX.
       01  WS-COUNT                  PIC 9(6) VALUE 0.
       PROCEDURE DIVISION.
           OPEN INPUT ORDERS
           IF WS-FILE-STATUS NOT = "00"
              DISPLAY "open: file status " WS-FILE-STATUS
              MOVE 2 TO RETURN-CODE
              STOP RUN
           END-IF
           PERFORM UNTIL WS-FILE-STATUS NOT = "00"
              READ ORDERS NEXT RECORD
              IF WS-FILE-STATUS = "00"
                 ADD 1 TO WS-COUNT
              END-IF
           END-PERFORM
           CLOSE ORDERS
           DISPLAY "orders: " WS-COUNT
           MOVE 0 TO RETURN-CODE
           STOP RUN.

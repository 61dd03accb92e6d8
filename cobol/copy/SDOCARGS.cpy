      *> SDOCARGS: the digit arguments of every file-access routine.
      *> The record and key buffers are each routine's own (SDOCAnn
      *> copybooks). The three forms, in the order of their USING:
      *>   seven arguments (SDOCA01..08, 10..18, 20..22):
      *>     common area, operation, record, key 1, status,
      *>     key number, open mode
      *>   six arguments (SDOCA09, no key buffer: the record is it):
      *>     common area, operation, record, status, key number,
      *>     open mode
      *>   eight arguments (SDOCA19, SDOCA23):
      *>     common area, operation, record, key 1, key 2, status,
      *>     key number, open mode
      *> After EVERY call the routine leaves
      *>   SDOC-OPERATION  00002
      *>   SDOC-KEY-NUMBER 0000
      *>   SDOC-OPEN-MODE  000
      *>   SDOC-STATUS     the request's status as the suite's AUDFILE
      *>                   left it (the same field is AUDFILE's status
      *>                   argument; the suite's AUDFILE leaves it)
      *> and RETURN-CODE is AUDFILE's return value. Set the operation
      *> and the key number before EVERY call: a get-next loop along
      *> key 1 that sets only the operation stops after one record
      *> with status 7 (its get next asks for key 0); one that sets
      *> neither inserts the record it has just read.
      *> Key number 0001 selects key 1, 0002 key 2 (eight arguments);
      *> any other value makes the record the key buffer.
      *>
      *> Operation: the record manager's operation number, lock bias
      *> (+100 .. +400) included; 00001 closes the routine's file.
       01  SDOC-OPERATION            PIC 9(5).
           88  SDOC-OP-OPEN              VALUE 0.
           88  SDOC-OP-CLOSE             VALUE 1.
           88  SDOC-OP-INSERT            VALUE 2.
           88  SDOC-OP-UPDATE            VALUE 3.
           88  SDOC-OP-DELETE            VALUE 4.
           88  SDOC-OP-GET-EQUAL         VALUE 5.
           88  SDOC-OP-GET-NEXT          VALUE 6.
           88  SDOC-OP-GET-PREVIOUS      VALUE 7.
           88  SDOC-OP-GET-GREATER       VALUE 8.
           88  SDOC-OP-GET-GREATER-EQ    VALUE 9.
           88  SDOC-OP-GET-LESS          VALUE 10.
           88  SDOC-OP-GET-LESS-EQ       VALUE 11.
           88  SDOC-OP-GET-FIRST         VALUE 12.
           88  SDOC-OP-GET-LAST          VALUE 13.
           88  SDOC-OP-STAT              VALUE 15.
           88  SDOC-OP-GET-POSITION      VALUE 22.
           88  SDOC-OP-GET-DIRECT        VALUE 23.
           88  SDOC-OP-STEP-NEXT         VALUE 24.
           88  SDOC-OP-UNLOCK            VALUE 27.
           88  SDOC-OP-STEP-FIRST        VALUE 33.
           88  SDOC-OP-STEP-LAST         VALUE 34.
           88  SDOC-OP-STEP-PREVIOUS     VALUE 35.
           88  SDOC-OP-BEGIN-TRANSACTION VALUE 19 1019.
           88  SDOC-OP-END-TRANSACTION   VALUE 20.
           88  SDOC-OP-ABORT-TRANSACTION VALUE 21.
           88  SDOC-OP-VERSION           VALUE 26.
           88  SDOC-OP-GET-NEXT-EXTENDED VALUE 36.
           88  SDOC-OP-GET-PREV-EXTENDED VALUE 37.
           88  SDOC-OP-STEP-NEXT-EXTENDED VALUE 38.
           88  SDOC-OP-STEP-PREV-EXTENDED VALUE 39.
      *> Status: the record manager's status in seven digits.
       01  SDOC-STATUS               PIC 9(7).
           88  SDOC-ST-SUCCESS           VALUE 0.
           88  SDOC-ST-INVALID-OPERATION VALUE 1.
           88  SDOC-ST-IO-ERROR          VALUE 2.
           88  SDOC-ST-FILE-NOT-OPEN     VALUE 3.
           88  SDOC-ST-KEY-NOT-FOUND     VALUE 4.
           88  SDOC-ST-DUPLICATE-KEY     VALUE 5.
           88  SDOC-ST-INVALID-KEY-NUMBER VALUE 6.
           88  SDOC-ST-DIFFERENT-KEY-NUMBER VALUE 7.
           88  SDOC-ST-INVALID-POSITIONING VALUE 8.
           88  SDOC-ST-END-OF-FILE       VALUE 9.
           88  SDOC-ST-MODIFIABLE-KEY-ERROR VALUE 10.
           88  SDOC-ST-INVALID-FILE-NAME VALUE 11.
           88  SDOC-ST-FILE-NOT-FOUND    VALUE 12.
           88  SDOC-ST-DISK-FULL         VALUE 18.
           88  SDOC-ST-KEY-BUFFER-SHORT  VALUE 21.
           88  SDOC-ST-DATA-BUFFER-SHORT VALUE 22.
           88  SDOC-ST-PAGE-SIZE-ERROR   VALUE 24.
           88  SDOC-ST-NUMBER-OF-KEYS    VALUE 26.
           88  SDOC-ST-INVALID-KEY-POSITION VALUE 27.
           88  SDOC-ST-INVALID-RECORD-LENGTH VALUE 28.
           88  SDOC-ST-INVALID-KEY-LENGTH VALUE 29.
           88  SDOC-ST-NOT-A-MANAGER-FILE VALUE 30.
           88  SDOC-ST-DIRECTORY-ERROR   VALUE 35.
           88  SDOC-ST-TRANSACTION-ERROR VALUE 36.
           88  SDOC-ST-TRANSACTION-ACTIVE VALUE 37.
           88  SDOC-ST-NO-TRANSACTION    VALUE 39.
           88  SDOC-ST-INVALID-RECORD-ADDRESS VALUE 43.
           88  SDOC-ST-ACCESS-DENIED     VALUE 46.
           88  SDOC-ST-BAD-COLLATING     VALUE 48.
           88  SDOC-ST-BAD-KEY-TYPE      VALUE 49.
           88  SDOC-ST-OWNER-ALREADY-SET VALUE 50.
           88  SDOC-ST-BAD-OWNER         VALUE 51.
           88  SDOC-ST-FILE-EXISTS       VALUE 59.
           88  SDOC-ST-REJECT-COUNT      VALUE 60.
           88  SDOC-ST-BAD-DESCRIPTOR    VALUE 62.
           88  SDOC-ST-FILTER-LIMIT      VALUE 64.
           88  SDOC-ST-BAD-FIELD-OFFSET  VALUE 65.
           88  SDOC-ST-DEADLOCK          VALUE 78.
           88  SDOC-ST-CONFLICT          VALUE 80.
           88  SDOC-ST-LOCK-ERROR        VALUE 81.
           88  SDOC-ST-RECORD-LOCKED     VALUE 84.
           88  SDOC-ST-FILE-LOCKED       VALUE 85.
           88  SDOC-ST-PERMISSION-ERROR  VALUE 94.
      *> 95 does not say "not written": read the record back first.
           88  SDOC-ST-SESSION-LOST      VALUE 95.
      *> An end (20) whose answer was lost and whose fate no server
      *> could tell: whole or absent; read it back before repeating.
           88  SDOC-ST-END-IN-DOUBT      VALUE 236.
      *> This record manager does not answer the three below; a
      *> record manager bound in its place may, so the names stay for
      *> the programs that test them.
           88  SDOC-ST-MANAGER-INACTIVE  VALUE 20.
           88  SDOC-ST-CREATE-IO-ERROR   VALUE 25.
           88  SDOC-ST-INCOMPATIBLE-MODE VALUE 88.
      *> Key number: four digits, in.
       01  SDOC-KEY-NUMBER           PIC 9(4).
      *> Open mode: signed, the sign in the last digit ("00r" is -2),
      *> used only when the request has to open the file:
      *> 0 normal, -1 accelerated, -2 read-only, -3 verify,
      *> -4 exclusive.
       01  SDOC-OPEN-MODE            PIC S9(3).

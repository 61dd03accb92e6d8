      *> SDOCAUDR: the audit record (325 bytes) and audit key (60)
      *> that the module hands to AUDPREP and AUDFILE after every
      *> request. An AUDFILE of the suite takes the file-access form:
      *>   PROCEDURE DIVISION USING SDOC-COMMON-AREA SDOC-OPERATION
      *>       SDOC-AUDIT-RECORD SDOC-AUDIT-KEY SDOC-STATUS
      *>       SDOC-KEY-NUMBER SDOC-OPEN-MODE.
      *> with operation 00002, key number 0000, open mode 000; what it
      *> leaves in SDOC-STATUS and RETURN-CODE reach the module's
      *> caller. Offsets from 0 in the comments.
       01  SDOC-AUDIT-RECORD.
      *>     0: common area offset 250,459
           05  SDOC-AU-CA-250459         PIC X(18).
      *>     18: common area offset 165
           05  SDOC-AU-CA-165            PIC X(8).
      *>     26, 34: when the call began, YYYYMMDD and HHMMSSCC
           05  SDOC-AU-BEGIN-DATE        PIC 9(8).
           05  SDOC-AU-BEGIN-TIME        PIC 9(8).
      *>     42, 50: when it ended
           05  SDOC-AU-END-DATE          PIC 9(8).
           05  SDOC-AU-END-TIME          PIC 9(8).
      *>     58: common area offset 378, then 100 spaces
           05  SDOC-AU-CA-378            PIC X(100).
           05  FILLER                    PIC X(100).
      *>     258: common area offset 24
           05  SDOC-AU-CA-24             PIC X(4).
      *>     262: "Sdoca11" and spaces; all spaces for a get next
           05  SDOC-AU-ROUTINE           PIC X(20).
      *>     282: common area offset 181
           05  SDOC-AU-CA-181            PIC X(8).
      *>     290: "00" and "0000000"
           05  SDOC-AU-ZERO-2            PIC 9(2).
           05  SDOC-AU-ZERO-7            PIC 9(7).
      *>     299
           05  FILLER                    PIC X(4).
      *>     303, 310, 317: 0000001 when an insert, update or delete
      *>     was asked (whether or not it succeeded)
           05  SDOC-AU-INSERTS           PIC 9(7).
           05  SDOC-AU-UPDATES           PIC 9(7).
           05  SDOC-AU-DELETES           PIC 9(7).
      *>     324: common area offset 122
           05  SDOC-AU-CA-122            PIC X.
      *> The audit key: never set or read by the module.
       01  SDOC-AUDIT-KEY                PIC X(60).

      *> SDOCA21: the record and key buffers of SDOCA21, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA21" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA21-RECORD SDOCA21-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA21-RECORD.
      *>     key 0, unique
           05  SDOCA21-KEY0                    PIC X(4).
      *>     key 1
           05  SDOCA21-BYTES-5-34              PIC X(30).
           05  FILLER                      PIC X(15).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA21-KEY1                    PIC X(30).

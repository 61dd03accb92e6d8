      *> SDOCA05: the record and key buffers of SDOCA05, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA05" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA05-RECORD SDOCA05-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> The file's record length comes from its catalogue entry
      *> and may not exceed the 175 bytes of the record buffer.
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA05-RECORD.
      *>     bytes 1-35
           05  SDOCA05-K0-FIRST                PIC X(35).
      *>     bytes 36-70: key 0 is both, key 1 this then K0-FIRST
           05  SDOCA05-K0-SECOND               PIC X(35).
           05  FILLER                      PIC X(105).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA05-KEY1                    PIC X(175).

      *> SDOCA23: the record and key buffers of SDOCA23, 8 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA23" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA23-RECORD SDOCA23-KEY1 SDOCA23-KEY2 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> The file's records are 100 bytes; the buffer is 106.
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA23-RECORD.
      *>     key 0 (its keys are defined outside the module)
           05  SDOCA23-KEY0                    PIC X(36).
           05  FILLER                      PIC X(70).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA23-KEY1                    PIC X(10).
      *> Key 2 buffer: used when SDOC-KEY-NUMBER is 0002.
       01  SDOCA23-KEY2                    PIC X(12).

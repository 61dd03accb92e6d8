      *> SDOCA18: the record and key buffers of SDOCA18, 7 arguments.
      *> Use with SDOCCOMM and SDOCARGS:
      *>   CALL "SDOCA18" USING SDOC-COMMON-AREA SDOC-OPERATION
      *>        SDOCA18-RECORD SDOCA18-KEY1 SDOC-STATUS
      *>        SDOC-KEY-NUMBER SDOC-OPEN-MODE
      *> Fields outside the keys belong to the suite's programs:
      *> the module passes them through unchanged.
       01  SDOCA18-RECORD.
      *>     key 0: TDO and DOC
           05  SDOCA18-TDO                 PIC X(3).
           05  SDOCA18-DOC                 PIC X(18).
      *>     key 1
           05  SDOCA18-NOC                 PIC X(44).
      *>     bytes 66-760 hold, in this order, NOL (88), DOM (100),
      *>     PAI (4 digits), TEL, FAX (40), MAI (140), TIP (2),
      *>     CIU (4), CON, CAC, TEC (40), MAC (140), SIT (1 digit),
      *>     OPE, HOR, FPR (8 digits); their positions are the
      *>     suite programs' own.
           05  SDOCA18-REST                PIC X(695).
      *> Key 1 buffer: used when SDOC-KEY-NUMBER is 0001.
       01  SDOCA18-KEY1                    PIC X(44).

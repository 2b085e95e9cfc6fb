// The built-in functions of the expression machine, as core::BuiltinFunction
// describes them: arguments from the value stacks, one result pushed.
#ifndef KELM_BUILTINS_BUILTINS_H_
#define KELM_BUILTINS_BUILTINS_H_

#include <cstdint>

#include "core/builtin_catalog.h"
#include "core/core.h"

namespace kelm::builtins {

extern const core::BuiltinFunction BuiltinTable[core::kBuiltinCount];
// Installs BuiltinTable as the call opcode's table (start-up, test fixtures).
void InstallBuiltins();

// numeric and math (numeric.cpp)
void Bi_ABS();
void Bi_ACOS();
void Bi_AND();
void Bi_ASIN();
void Bi_ATAN();
void Bi_BITAND();
void Bi_BITNOT();
void Bi_BITOR();
void Bi_BITSHL();
void Bi_BITSHR();
void Bi_BITXOR();
void Bi_CEIL();
void Bi_COS();
void Bi_CTERM();
void Bi_DEGREES();
void Bi_DIV();
void Bi_EQV();
void Bi_EXP();
void Bi_FALSE();
void Bi_FLOOR();
void Bi_FV();
void Bi_IIF();
void Bi_IMP();
void Bi_LN();
void Bi_LOG10();
void Bi_MAX();
void Bi_MIN();
void Bi_MOD();
void Bi_NOT();
void Bi_OR();
void Bi_PI();
void Bi_PMT();
void Bi_POW();
void Bi_PV();
void Bi_RADIANS();
void Bi_RAND();
void Bi_RATE();
void Bi_ROUND();
void Bi_SEED();
void Bi_SIN();
void Bi_SLN();
void Bi_SQRT();
void Bi_STR();
void Bi_ORDINAL();
void Bi_SYD();
void Bi_TAN();
void Bi_TERM();
void Bi_TRUE();
void Bi_VAL();
void Bi_VERSION();
void Bi_XOR();

// strings (strings.cpp)
void Bi_CHR();
void Bi_CODE();
void Bi_EXACT();
void Bi_FIND();
void Bi_IIFSTR();
void Bi_LEFT();
void Bi_LEN();
void Bi_LOWER();
void Bi_MID();
void Bi_REPLICATE();
void Bi_STUFF();
void Bi_RIGHT();
void Bi_SOUNDEX();
void Bi_TRIM();
void Bi_UPPER();

// arrays (arrays.cpp)
void Bi_ARAVERAGE();
void Bi_ARCOUNT();
void Bi_ARCLEAR();
void Bi_ARMAX();
void Bi_ARMIN();
void Bi_ARDIM();
void Bi_ARSTDDEV();
void Bi_ARSUM();
void Bi_ARVARIANCE();
void Bi_INITVARS();

// dates and times (datetime.cpp)
void Bi_MKDATE();
void Bi_DATESTR();
void Bi_DATEVAL();
void Bi_DAYNAME();
void Bi_DAY();
void Bi_DAYOFYEAR();
void Bi_DATEFORMAT();
void Bi_HOUR();
void Bi_MINUTE();
void Bi_MONTHNAME();
void Bi_MONTH();
void Bi_NOW();
void Bi_SECOND();
void Bi_SETDATE();
void Bi_SETTIME();
void Bi_MKTIME();
void Bi_TIMESTR();
void Bi_TIMEVAL();
void Bi_YEAR();

// database (database.cpp)
void Bi_DBAPPEND();
void Bi_DBAVERAGE();
void Bi_DBBOTTOM();
void Bi_DBCLOSEALL();
void Bi_DBCLOSE();
void Bi_DBCLOSEINDEX();
void Bi_DBCOUNT();
void Bi_DBFIELDCOUNT();
void Bi_DBDELETE();
void Bi_DBDELETED();
void Bi_DBEXACT();
void Bi_DBGOTO();
void Bi_DBLOCATE();
void Bi_DBMAX();
void Bi_DBMIN();
void Bi_DBCREATE();
void Bi_DBINDEX();
void Bi_DBNEXT();
void Bi_DBPACK();
void Bi_DBPREV();
void Bi_DBRECALL();
void Bi_DBRECCOUNT();
void Bi_DBRECNO();
void Bi_DBREINDEX();
void Bi_DBREPLACE();
void Bi_DBFIELDVAL();
void Bi_DBSEEKIN();
void Bi_DBFIELDSTR();
void Bi_DBSEEK();
void Bi_DBSELECT();
void Bi_DBSETINDEX();
void Bi_DBSKIP();
void Bi_DBSTDDEV();
void Bi_DBSTRUCT();
void Bi_DBSUM();
void Bi_DBTOP();
void Bi_DBUSE();
void Bi_DBUSEINDEX();
void Bi_DBVARIANCE();
void Bi_DBZAP();

// screen, keyboard, sound and switches (screen.cpp)
void Bi_SCRATTR();
void Bi_SOUND();
void Bi_BOX();
void Bi_SCRCHAR();
void Bi_CLS();
void Bi_DISPLAY();
void Bi_ERRCLEAR();
void Bi_ERRTEXT();
void Bi_ERRNUM();
void Bi_ERROK();
void Bi_ERRSHOW();
void Bi_ESCAPE();
void Bi_FILL();
void Bi_GOTOXY();
void Bi_HELP();
void Bi_INPUTNUM();
void Bi_INPUTSTR();
void Bi_INVERT();
void Bi_KBFLUSH();
void Bi_LASTKEY();
void Bi_GETKEY();
void Bi_KEYPRESSED();
void Bi_KEYWAIT();
void Bi_SCREEN();
void Bi_PRINTER();
void Bi_PAINT();
void Bi_SCRPOP();
void Bi_SCRPUSH();

// files, DOS, programs and machine (system.cpp)
void Bi_RUN();
void Bi_CHDIR();
void Bi_SHELL();
void Bi_COPYFILE();
void Bi_DELETEFILE();
void Bi_DIRLIST();
void Bi_DRIVE();
void Bi_DRIVESTATUS();
void Bi_FILEEXISTS();
void Bi_MKDIR();
void Bi_NOP();
void Bi_RMDIR();
void Bi_RENAME();
void Bi_SYSINFO();
void Bi_CURDIR();
void Bi_DELAY();
void Bi_PEEK();
void Bi_PEEKW();
void Bi_POKE();
void Bi_POKEW();
void Bi_QUIT();

}  // namespace kelm::builtins

#endif  // KELM_BUILTINS_BUILTINS_H_

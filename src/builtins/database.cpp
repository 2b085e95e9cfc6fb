// Built-ins: database.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_DBAPPEND() { PopArgumentsAndPushFallback(30); }
void Bi_DBAVERAGE() { PopArgumentsAndPushFallback(31); }
void Bi_DBBOTTOM() { PopArgumentsAndPushFallback(32); }
void Bi_DBCLOSEALL() { PopArgumentsAndPushFallback(33); }
void Bi_DBCLOSE() { PopArgumentsAndPushFallback(34); }
void Bi_DBCLOSEINDEX() { PopArgumentsAndPushFallback(35); }
void Bi_DBCOUNT() { PopArgumentsAndPushFallback(36); }
void Bi_DBFIELDCOUNT() { PopArgumentsAndPushFallback(37); }
void Bi_DBDELETE() { PopArgumentsAndPushFallback(38); }
void Bi_DBDELETED() { PopArgumentsAndPushFallback(39); }
void Bi_DBEXACT() { PopArgumentsAndPushFallback(40); }
void Bi_DBGOTO() { PopArgumentsAndPushFallback(41); }
void Bi_DBLOCATE() { PopArgumentsAndPushFallback(42); }
void Bi_DBMAX() { PopArgumentsAndPushFallback(43); }
void Bi_DBMIN() { PopArgumentsAndPushFallback(44); }
void Bi_DBCREATE() { PopArgumentsAndPushFallback(45); }
void Bi_DBINDEX() { PopArgumentsAndPushFallback(46); }
void Bi_DBNEXT() { PopArgumentsAndPushFallback(47); }
void Bi_DBPACK() { PopArgumentsAndPushFallback(48); }
void Bi_DBPREV() { PopArgumentsAndPushFallback(49); }
void Bi_DBRECALL() { PopArgumentsAndPushFallback(50); }
void Bi_DBRECCOUNT() { PopArgumentsAndPushFallback(51); }
void Bi_DBRECNO() { PopArgumentsAndPushFallback(52); }
void Bi_DBREINDEX() { PopArgumentsAndPushFallback(53); }
void Bi_DBREPLACE() { PopArgumentsAndPushFallback(54); }
void Bi_DBFIELDVAL() { PopArgumentsAndPushFallback(55); }
void Bi_DBSEEKIN() { PopArgumentsAndPushFallback(56); }
void Bi_DBFIELDSTR() { PopArgumentsAndPushFallback(57); }
void Bi_DBSEEK() { PopArgumentsAndPushFallback(58); }
void Bi_DBSELECT() { PopArgumentsAndPushFallback(59); }
void Bi_DBSETINDEX() { PopArgumentsAndPushFallback(60); }
void Bi_DBSKIP() { PopArgumentsAndPushFallback(61); }
void Bi_DBSTDDEV() { PopArgumentsAndPushFallback(62); }
void Bi_DBSTRUCT() { PopArgumentsAndPushFallback(63); }
void Bi_DBSUM() { PopArgumentsAndPushFallback(64); }
void Bi_DBTOP() { PopArgumentsAndPushFallback(65); }
void Bi_DBUSE() { PopArgumentsAndPushFallback(66); }
void Bi_DBUSEINDEX() { PopArgumentsAndPushFallback(67); }
void Bi_DBVARIANCE() { PopArgumentsAndPushFallback(68); }
void Bi_DBZAP() { PopArgumentsAndPushFallback(69); }

}  // namespace kelm::builtins

// Setting the script's variables through the variable pool, by symbolic name (a stem's tail
// is substituted, as in an assignment).
#include "package/variables.h"

namespace {

bool symbolCharacter(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c == '_' || c == '!' || c == '?' || c == '@' || c == '#' || c == '$') return true;
  return !first && ((c >= '0' && c <= '9') || c == '.');
}

// A variable's symbol: it starts with a letter (or _ ! ? @ # $), never a digit or a full stop
// (those are constant symbols), and holds only symbol characters.
bool plainName(const RXSTRING& name) {
  if (name.strptr == nullptr || name.strlength == 0) return false;
  for (std::size_t i = 0; i < name.strlength; ++i) {
    if (!symbolCharacter(name.strptr[i], i == 0)) return false;
  }
  return true;
}

}  // namespace

bool variableSettable(const RXSTRING& name) {
  if (!plainName(name)) return false;
  // A fetch into a small area of our own tells a bad name from a good one and changes
  // nothing (the value may come back cut: that is not asked for).
  char value[8];
  SHVBLOCK request{};
  request.shvnext = nullptr;
  MAKERXSTRING(request.shvname, name.strptr, name.strlength);
  request.shvnamelen = name.strlength;
  MAKERXSTRING(request.shvvalue, value, sizeof value);
  request.shvvaluelen = sizeof value;
  request.shvcode = RXSHV_SYFET;
  const APIRET pool = RexxVariablePool(&request);
  return pool != RXSHV_NOAVL && (request.shvret & (RXSHV_BADN | RXSHV_BADF | RXSHV_MEMFL)) == 0;
}

bool setVariable(const RXSTRING& name, const char* bytes, std::size_t length) {
  SHVBLOCK request{};
  request.shvnext = nullptr;
  MAKERXSTRING(request.shvname, name.strptr, name.strlength);
  request.shvnamelen = name.strlength;
  // The pool copies the value; it only reads it.
  MAKERXSTRING(request.shvvalue, const_cast<char*>(bytes != nullptr ? bytes : ""), length);
  request.shvvaluelen = length;
  request.shvcode = RXSHV_SYSET;
  const APIRET pool = RexxVariablePool(&request);
  return pool != RXSHV_NOAVL && (request.shvret & (RXSHV_BADN | RXSHV_BADF | RXSHV_MEMFL)) == 0;
}

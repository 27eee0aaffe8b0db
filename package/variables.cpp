// Setting the script's variables and stems through the variable pool.
#include "package/variables.h"

#include <cctype>

namespace {

// The longest stem name taken, its full stop included.
constexpr std::size_t kMaxStemName = 250;

bool symbolCharacter(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c == '_' || c == '!' || c == '?' || c == '@' || c == '#' || c == '$') return true;
  return !first && ((c >= '0' && c <= '9') || c == '.');
}

// A variable's symbol: it starts with a letter (or _ ! ? @ # $), never a digit or a full stop
// (those are constant symbols), and holds only symbol characters.
bool plainName(const char* name, std::size_t length) {
  if (name == nullptr || length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (!symbolCharacter(name[i], i == 0)) return false;
  }
  return true;
}

// One request to the pool: false when there is no pool or it refused the name or the value.
bool askPool(SHVBLOCK* request) {
  request->shvnext = nullptr;
  const APIRET pool = RexxVariablePool(request);
  return pool != RXSHV_NOAVL && (request->shvret & (RXSHV_BADN | RXSHV_BADF | RXSHV_MEMFL)) == 0;
}

}  // namespace

bool variableSettable(const RXSTRING& name) {
  if (!plainName(name.strptr, name.strlength)) return false;
  // A fetch into a small area of our own tells a bad name from a good one and changes
  // nothing (the value may come back cut: that is not asked for).
  char value[8];
  SHVBLOCK request{};
  MAKERXSTRING(request.shvname, name.strptr, name.strlength);
  request.shvnamelen = name.strlength;
  MAKERXSTRING(request.shvvalue, value, sizeof value);
  request.shvvaluelen = sizeof value;
  request.shvcode = RXSHV_SYFET;
  return askPool(&request);
}

bool setVariable(const RXSTRING& name, const char* bytes, std::size_t length) {
  SHVBLOCK request{};
  MAKERXSTRING(request.shvname, name.strptr, name.strlength);
  request.shvnamelen = name.strlength;
  // The pool copies the value; it only reads it.
  MAKERXSTRING(request.shvvalue, const_cast<char*>(bytes != nullptr ? bytes : ""), length);
  request.shvvaluelen = length;
  request.shvcode = RXSHV_SYSET;
  return askPool(&request);
}

bool readStemName(const RXSTRING& argument, std::string* stem) {
  const std::size_t length = argument.strlength;
  if (argument.strptr == nullptr || length < 2 || length > kMaxStemName || argument.strptr[length - 1] != '.') {
    return false;
  }
  // The symbol before the full stop holds no other full stop.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (argument.strptr[i] == '.') return false;
  }
  if (!plainName(argument.strptr, length - 1)) return false;
  stem->assign(argument.strptr, length);
  for (char& c : *stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

bool dropStem(const std::string& stem) {
  SHVBLOCK request{};
  MAKERXSTRING(request.shvname, const_cast<char*>(stem.c_str()), stem.size());
  request.shvcode = RXSHV_DROPV;
  return askPool(&request);
}

bool setStemValue(const std::string& stem, const char* tail, const char* value, std::size_t length) {
  std::string name = stem;
  name += tail;
  SHVBLOCK request{};
  MAKERXSTRING(request.shvname, name.data(), name.size());
  MAKERXSTRING(request.shvvalue, const_cast<char*>(value), length);
  request.shvcode = RXSHV_SET;
  return askPool(&request);
}

bool setStemValue(const std::string& stem, const char* tail, const std::string& value) {
  return setStemValue(stem, tail, value.data(), value.size());
}

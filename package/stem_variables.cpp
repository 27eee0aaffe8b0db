// Stems set through Regina's variable pool.
#include "package/stem_variables.h"

#include <cctype>
#include <cstring>

namespace {

// The longest stem name taken, its full stop included.
constexpr std::size_t kMaxStemName = 250;

bool symbolCharacter(char c) {
  // The cast matters: a char above 127 may be negative, and std::isalnum is undefined for such
  // values.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_!?@#$", c) != nullptr;
}

bool callPool(SHVBLOCK* block) {
  const APIRET answer = RexxVariablePool(block);
  // RXSHV_NEWV only says that the variable did not exist before, so it counts as success; any
  // other bit set in the answer is a failure.
  return answer == RXSHV_OK || (answer & ~static_cast<APIRET>(RXSHV_NEWV)) == 0;
}

}  // namespace

bool readStemName(const RXSTRING& argument, std::string* stem) {
  if (argument.strptr == nullptr) return false;
  const std::size_t length = argument.strlength;
  // The length test also guards the index: with length 0, length - 1 would wrap round. A lone "."
  // is too short.
  if (length < 2 || length > kMaxStemName || argument.strptr[length - 1] != '.') return false;
  const char first = argument.strptr[0];
  if (std::isdigit(static_cast<unsigned char>(first)) != 0) return false;
  // The loop leaves out the last character, the full stop already checked; a full stop further in,
  // as in "a.b.", is refused by symbolCharacter.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (!symbolCharacter(argument.strptr[i])) return false;
  }
  stem->assign(argument.strptr, length);
  // RXSHV_SET and RXSHV_DROPV take names as they stand, without the upper-casing REXX gives a
  // symbol, so "reply." must become "REPLY." here.
  for (char& c : *stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

bool dropStem(const std::string& stem) {
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvname.strptr = const_cast<char*>(stem.c_str());
  block.shvname.strlength = stem.size();
  // A name that ends in its full stop drops every variable of the stem.
  block.shvcode = RXSHV_DROPV;
  return callPool(&block);
}

bool setStemValue(const std::string& stem, const char* tail, const char* value, std::size_t length) {
  // The joined name, such as "REPLY." and "1" to "REPLY.1", must live until callPool returns,
  // since the block only points to it.
  std::string name = stem;
  name += tail;
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvname.strptr = name.data();
  block.shvname.strlength = name.size();
  block.shvvalue.strptr = const_cast<char*>(value);
  block.shvvalue.strlength = length;
  block.shvcode = RXSHV_SET;
  return callPool(&block);
}

bool setStemValue(const std::string& stem, const char* tail, const std::string& value) {
  return setStemValue(stem, tail, value.data(), value.size());
}

#pragma once
// <regex>, for every source that uses it. gcc 12 at -O1 with the address sanitizer takes a
// moved std::function inside std::regex's own compiler for one that may be uninitialised: a
// false warning, a dozen per file, silenced for that header only. <functional> comes first,
// outside the silenced part, so our own use of std::function still warns.
#include <functional>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#pragma once
// Put before every source of the ThreadSanitizer build. gcc warns that the sanitizer does not
// model atomic_thread_fence; Boost.Asio's handler fence uses one in every file that includes
// asio, so the warning would bury ours. It is silenced for that one asio header only: <atomic>
// comes first, outside the silenced part, so a fence of our own still warns.
#include <atomic>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/detail/fenced_block.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

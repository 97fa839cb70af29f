// Values shared by the message thread and the audio thread, for every
// plug-in of the family: no lock, nothing shared at run time (each module
// compiles its own copy).
#pragma once

#include <atomic>

// What a block sees of the values a message changes while it runs, in
// every plug-in: each value whole, as it stood at some moment of the block,
// but not a set of them at one moment. A ring, a position or a set of
// targets that a message rewrites may be seen partly old and partly new by
// the blocks that run while the message does; a block that starts after
// the message returns sees it whole. Where a block must see a set whole, a
// count vouches for it (publier below). The laws silence a gain that is not
// finite, so a mixed set gives finite outlets, for those blocks only.

// A single value is read and written whole, through relaxed atomic
// accesses: no ordering with anything else.
template <class T>
inline T lire(const T& champ) {
  return std::atomic_ref<T>(const_cast<T&>(champ)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void ecrire(T& champ, U valeur) {
  std::atomic_ref<T>(champ).store(static_cast<T>(valeur), std::memory_order_relaxed);
}

// A count that vouches for other values: the message thread moves it on
// after writing them (release), the audio thread reads it before reading
// them (acquire), so a reader that sees a count sees those values at least
// as new as when it was moved on.
template <class T>
inline void publier(T& compteur) {
  std::atomic_ref<T>(compteur).fetch_add(1, std::memory_order_release);
}

template <class T>
inline T lire_publie(const T& compteur) {
  return std::atomic_ref<T>(const_cast<T&>(compteur)).load(std::memory_order_acquire);
}

// Single values shared by the message thread and the audio thread are read
// and written whole, through relaxed atomic accesses: no lock, no ordering.
// A count that vouches for other values is published after them and read
// before them (publier, lire_publie), so a reader that sees the count sees
// those values at least as new.
#pragma once

#include <atomic>

template <class T>
inline T lire(const T& champ) {
  return std::atomic_ref<T>(const_cast<T&>(champ)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void ecrire(T& champ, U valeur) {
  std::atomic_ref<T>(champ).store(static_cast<T>(valeur), std::memory_order_relaxed);
}

template <class T, class U>
inline void publier(T& champ, U valeur) {
  std::atomic_ref<T>(champ).store(static_cast<T>(valeur), std::memory_order_release);
}

template <class T>
inline T lire_publie(const T& champ) {
  return std::atomic_ref<T>(const_cast<T&>(champ)).load(std::memory_order_acquire);
}

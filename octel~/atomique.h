// Single values shared by the message thread and the audio thread are read
// and written whole, through relaxed atomic accesses: no lock, no ordering.
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
inline T lire(const T& champ) {
  return std::atomic_ref<T>(const_cast<T&>(champ)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void ecrire(T& champ, U valeur) {
  std::atomic_ref<T>(champ).store(static_cast<T>(valeur), std::memory_order_relaxed);
}

// A counter that the message thread moves on after a set of writes
// (release) and the audio thread reads before reading them (acquire): the
// writes made before a count are seen by whoever reads that count.
inline void publier(uint64_t& compteur) {
  std::atomic_ref<uint64_t>(compteur).fetch_add(1, std::memory_order_release);
}
inline uint64_t lire_publie(const uint64_t& compteur) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(compteur)).load(std::memory_order_acquire);
}

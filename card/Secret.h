#pragma once

#include <cstddef>
#include <string>

namespace telvar {

// Overwrites a secret's bytes in place; the volatile stores are not optimised away.
inline void WipeBytes(void* bytes, std::size_t size) {
  volatile unsigned char* p = static_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Overwrites a secret's bytes before it is emptied.
inline void WipeSecret(std::string& secret) {
  WipeBytes(secret.data(), secret.size());
  secret.clear();
}

}  // namespace telvar

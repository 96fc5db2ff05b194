// StrBuf: the growable byte buffer behind every text builder (repr, joining,
// formatting, JSON). The text is kept NUL-terminated once anything was added.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/strings.h"
#include "vm/vm.h"

// Makes room for n more bytes plus the NUL. A size that cannot be
// represented is treated like an allocation failure.
static inline void sb_reserve(StrBuf* sb, size_t n) {
  uint64_t need = sb->len + n + 1;
  if (need < sb->len) oom();
  if (need <= sb->cap) return;
  uint64_t cap = sb->cap ? sb->cap : 64;
  while (cap < need) {
    if (cap > UINT64_MAX / 2) oom();
    cap *= 2;
  }
  sb->data = static_cast<char*>(py_xrealloc(sb->data, cap));
  sb->cap = cap;
}

void sb_put(StrBuf* sb, const char* bytes, size_t n) {
  sb_reserve(sb, n);
  if (n) memcpy(sb->data + sb->len, bytes, n);
  sb->len += n;
  sb->data[sb->len] = 0;
}

void sb_puts(StrBuf* sb, const char* text) { sb_put(sb, text, strlen(text)); }

void sb_putc(StrBuf* sb, char c) {
  sb_reserve(sb, 1);
  sb->data[sb->len++] = c;
  sb->data[sb->len] = 0;
}

// Formats straight into the buffer: no intermediate fixed-size array, so
// nothing is ever cut.
void sb_printf(StrBuf* sb, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    sb_put(sb, small, static_cast<size_t>(n));
    return;
  }
  sb_reserve(sb, static_cast<size_t>(n));
  vsnprintf(sb->data + sb->len, static_cast<size_t>(n) + 1, fmt, ap2);
  va_end(ap2);
  sb->len += static_cast<uint64_t>(n);
  sb->data[sb->len] = 0;
}

void sb_free(StrBuf* sb) {
  free(sb->data);
  sb->data = nullptr;
  sb->len = 0;
  sb->cap = 0;
}

PyObj* sb_to_str(Vm* vm, StrBuf* sb) { return str_from_buf(vm, sb, UINT64_MAX); }

// Raising exceptions, recording where they were first raised, and their
// one-line text for crash reports.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "vm/vm.h"

namespace {

// Bounded text builder: a piece that does not fit is cut at a code-point
// boundary and nothing is appended after it.
struct Out {
  char* buf;
  size_t cap;  // bytes available for text (the NUL is extra)
  size_t len;
  bool full;
};

void out_put(Out* o, const char* s, size_t n) {
  if (o->full) return;
  size_t room = o->cap - o->len;
  if (n > room) {
    n = utf8_cut(s, n, room);
    o->full = true;
  }
  memcpy(o->buf + o->len, s, n);
  o->len += n;
  o->buf[o->len] = 0;
}

void out_puts(Out* o, const char* s) { out_put(o, s, strlen(s)); }

void out_int(Out* o, int64_t v) {
  char tmp[24];
  char* e = tmp + sizeof tmp;
  char* p = e;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  out_put(o, p, static_cast<size_t>(e - p));
}

// printf into a scratch buffer; the piece is cut like any other.
void out_printf(Out* o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_printf(Out* o, const char* fmt, ...) {
  char tmp[1200];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof tmp - 1 ? static_cast<size_t>(n) : sizeof tmp - 1;
  out_put(o, tmp, utf8_cut(tmp, len, len == sizeof tmp - 1 ? len - 1 : len));
}

// The module name of a frame: the str `__name__` of its globals.
PyObj* frame_modname(Vm* vm, Frame* f) {
  if (!f->globals || f->globals->kind != T_DICT) return nullptr;
  PyObj* n = dict_gets(vm, f->globals, "__name__");
  return is_str(n) ? n : nullptr;
}

const char* frame_label(Vm* vm, Frame* f) {
  PyObj* n = frame_modname(vm, f);
  if (n) return str_data(n);
  return f->file ? f->file : "?";
}

PyObj* inst_attr(Vm* vm, PyObj* obj, const char* name) {
  if (!obj || obj->kind != T_INSTANCE || !AS_INST(obj)->dict) return nullptr;
  return dict_gets(vm, AS_INST(obj)->dict, name);
}

// A failure here (a script key in the exception's own dict) is replaced by
// the exception being raised, which the caller stores next.
void record_location(Vm* vm, PyObj* obj) {
  Frame* f = vm->frame;
  PyObj* d = AS_INST(obj)->dict;
  (void)dict_sets(vm, d, "__line__", py_int(vm, f->line));

  PyObj* mod = frame_modname(vm, f);
  const char* mn = mod ? str_data(mod) : nullptr;
  if (mn && strcmp(mn, "store") != 0 && strncmp(mn, "store.", 6) != 0) {
    char buf[160];
    Out o{buf, 159, 0, false};
    buf[0] = 0;
    out_puts(&o, mn);
    out_put(&o, ".py", 3);
    (void)dict_sets(vm, d, "__file__", py_strn(vm, buf, o.len));
  } else if (f->file) {
    (void)dict_sets(vm, d, "__file__", py_str(vm, f->file));
  }

  if (vm->trace_mode == 0) return;
  char tb[1024];
  Out o{tb, 1023, 0, false};
  tb[0] = 0;
  int count = 0;
  // Built piece by piece: printf at every raise was most of the cost of
  // exception-heavy code. The result is the same text, cut the same way.
  // Neighbouring frames mostly share their globals: look the name up once.
  PyObj* last_globals = nullptr;
  const char* last_file = nullptr;
  const char* label = nullptr;
  for (Frame* g = f; g && count < 24 && o.len < 944 && !o.full; g = g->back, count++) {
    if (!label || g->globals != last_globals || g->file != last_file) {
      label = frame_label(vm, g);
      last_globals = g->globals;
      last_file = g->file;
    }
    out_put(&o, " <- ", 4);
    out_puts(&o, label);
    out_put(&o, ":", 1);
    out_int(&o, g->line);
  }
  (void)dict_sets(vm, d, "__tb__", py_strn(vm, tb, o.len));
}

}  // namespace

PyObj* py_exc_new(Vm* vm, PyObj* cls, PyObj* message) {
  PyObj* inst = py_inst(vm, cls);
  PyObj* args = message ? py_tuple(vm, 1, &message) : py_tuple_new(vm, 0);
  (void)dict_sets(vm, AS_INST(inst)->dict, "args", args);
  return inst;
}

PyObj* py_raise(Vm* vm, PyObj* cls, const char* fmt, ...) {
  char buf[601];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  size_t len = 0;
  if (n >= 0) {
    len = static_cast<size_t>(n) < sizeof buf - 1 ? static_cast<size_t>(n) : sizeof buf - 1;
    len = utf8_cut(buf, len, 599);
  }
  if (!cls || cls->kind != T_CLASS) cls = exc_RuntimeError;
  if (!cls) {
    // Only before py_init: there is no class to raise, so nothing can report it.
    fprintf(stderr, "raise before runtime initialisation: %.*s\n", static_cast<int>(len), buf);
    abort();
  }
  PyObj* msg = py_strn(vm, buf, len);
  PyObj* e = py_exc_new(vm, cls, msg);
  vm->exc = nullptr;
  return py_raise_obj(vm, e);
}

PyObj* py_raise_obj(Vm* vm, PyObj* obj) {
  if (obj && obj->kind == T_CLASS) {
    obj = py_call(vm, obj, 0, nullptr, nullptr);
    if (!obj) {
      if (vm->exc) return nullptr;
      obj = py_None;
    }
  }
  PyObj* cls = obj && obj->kind == T_INSTANCE ? AS_INST(obj)->cls : nullptr;
  if (!cls || cls->kind != T_CLASS || !py_issubclass(cls, exc_BaseException))
    return py_raise(vm, exc_TypeError, "exceptions must derive from BaseException");
  vm->exc = obj;
  if (!vm->frame) return nullptr;
  // The first raise fixes the location; re-raising keeps it.
  if (inst_attr(vm, obj, "__line__")) return nullptr;
  record_location(vm, obj);
  vm->exc = obj;
  return nullptr;
}

int py_exc_matches(Vm* vm, PyObj* cls) {
  PyObj* e = vm->exc;
  if (!e || !cls) return 0;
  int r = py_isinstance(vm, e, cls);
  if (r < 0) {
    // A bad class argument is not a match; the original exception stays pending.
    vm->exc = e;
    return 0;
  }
  return r;
}

char* py_exc_text(Vm* vm, PyObj* exc, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  Out o{buffer, size - 1, 0, false};
  buffer[0] = 0;
  if (!exc) {
    out_puts(&o, "(no exception)");
    return buffer;
  }
  PyObj* saved = vm->exc;
  vm->exc = nullptr;
  PyObj* s = py_tostr(vm, exc);
  vm->exc = nullptr;
  out_puts(&o, py_typename(exc));
  out_puts(&o, ": ");
  if (is_str(s))
    out_put(&o, str_data(s), strnlen(str_data(s), str_len(s)));
  else
    out_puts(&o, "?");
  PyObj* file = inst_attr(vm, exc, "__file__");
  PyObj* line = inst_attr(vm, exc, "__line__");
  bool has_file = is_str(file);
  if (has_file) {
    out_puts(&o, " (");
    out_put(&o, str_data(file), strnlen(str_data(file), str_len(file)));
  }
  if (is_int(line)) out_printf(&o, ":%" PRId64, AS_INT(line)->v);
  if (has_file) out_puts(&o, ")");
  PyObj* tb = inst_attr(vm, exc, "__tb__");
  if (is_str(tb)) {
    out_puts(&o, "\n  tb:");
    out_put(&o, str_data(tb), strnlen(str_data(tb), str_len(tb)));
  }
  vm->exc = saved;
  return buffer;
}

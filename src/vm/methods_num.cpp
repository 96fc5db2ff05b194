// Methods of ints, bools, floats and properties.
#include <cmath>

#include "vm/builtins.h"

static int check(Vm* vm, const char* name, int32_t argc, int lo, int hi, PyObj* kwargs) {
  if (py_nokw(vm, name, kwargs) < 0) return -1;
  return py_argcheck(vm, name, argc, lo, hi);
}

static PyObj* i_bit_length(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "bit_length", argc, 0, 0, kwargs) < 0) return nullptr;
  int64_t v = AS_INT(self)->v;
  // The magnitude in unsigned arithmetic: -2^63 has 64 bits.
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return py_int(vm, m ? 64 - __builtin_clzll(m) : 0);
}

// The receiver itself: nothing is allocated.
static PyObj* n_conjugate(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "conjugate", argc, 0, 0, kwargs) < 0) return nullptr;
  return self;
}

static PyObj* f_is_integer(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (check(vm, "is_integer", argc, 0, 0, kwargs) < 0) return nullptr;
  double d = AS_FLOAT(self)->v;
  return py_bool(std::isfinite(d) && d == std::trunc(d));
}

const MethodDef int_methods[] = {
    {"bit_length", i_bit_length}, {"conjugate", n_conjugate}, {nullptr, nullptr}};

const MethodDef float_methods[] = {
    {"is_integer", f_is_integer}, {"conjugate", n_conjugate}, {nullptr, nullptr}};

// getter/setter/deleter: a new property with one member replaced.
static PyObj* prop_with(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs,
                        const char* name, int which) {
  if (check(vm, name, argc, 1, 1, kwargs) < 0) return nullptr;
  PyProperty* src = AS_PROP(self);
  PyObj* p = py_alloc(vm, T_PROPERTY, sizeof(PyProperty));
  PyProperty* d = AS_PROP(p);
  d->getter = which == 0 ? argv[0] : src->getter;
  d->setter = which == 1 ? argv[0] : src->setter;
  d->deleter = which == 2 ? argv[0] : src->deleter;
  d->doc = src->doc;
  return p;
}

static PyObj* p_getter(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return prop_with(vm, self, argc, argv, kwargs, "getter", 0);
}
static PyObj* p_setter(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return prop_with(vm, self, argc, argv, kwargs, "setter", 1);
}
static PyObj* p_deleter(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  return prop_with(vm, self, argc, argv, kwargs, "deleter", 2);
}

const MethodDef prop_methods[] = {
    {"getter", p_getter}, {"setter", p_setter}, {"deleter", p_deleter}, {nullptr, nullptr}};

// hashlib: one algorithm, SHA-1, through sha1 objects whose payload is the
// running context.
#include <cstdlib>

#include "lib/lib.h"
#include "lib/sha1.h"

// Offers SHA-1 to scripts as objects that carry a heap-allocated Sha1Ctx as payload. h_sha1
// creates the context and may feed it at once; the methods reach it again through self_ctx, which
// checks the argument count and the object's class before the payload is used. mod_hashlib_init
// builds the class once and keeps it in cls_sha1, which h_sha1 needs for making instances.
static void sha1_free(void* payload) { free(payload); }

static const NativeType nt_sha1 = {"sha1", nullptr, sha1_free};
static PyObj* cls_sha1;

// The context of a sha1 instance; only instances whose class resolves to our
// native record carry one (a foreign payload is never taken for ours).
static Sha1Ctx* sha1_ctx(PyObj* obj) {
  if (!obj || obj->kind != T_INSTANCE || !AS_INST(obj)->payload) return nullptr;
  PyObj* cls = AS_INST(obj)->cls;
  if (!cls || cls->kind != T_CLASS || AS_CLASS(cls)->native != &nt_sha1) return nullptr;
  return static_cast<Sha1Ctx*>(AS_INST(obj)->payload);
}

static int feed(Vm* vm, Sha1Ctx* ctx, PyObj* data) {
  // The type test comes before sha1_update, so refused data leaves the running hash unchanged.
  if (!data || data->kind != T_BYTES) {
    py_raise(vm, exc_TypeError, "Strings must be encoded before hashing");
    return -1;
  }
  sha1_update(ctx, AS_STR(data)->data, AS_STR(data)->len);
  return 0;
}

static PyObj* h_sha1(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  if (py_argcheck(vm, "sha1", argc, 0, 1) < 0) return nullptr;
  // Check the data before making the object: a failed call leaves nothing behind.
  if (argc == 1 && argv[0]->kind != T_BYTES)
    return py_raise(vm, exc_TypeError, "Strings must be encoded before hashing");
  PyObj* obj = py_inst(vm, cls_sha1);
  Sha1Ctx* ctx = static_cast<Sha1Ctx*>(py_xmalloc(sizeof(Sha1Ctx)));
  // The context is initialised before it is attached, so the object does not expose an unset one.
  sha1_init(ctx);
  AS_INST(obj)->payload = ctx;
  if (argc == 1 && feed(vm, ctx, argv[0]) < 0) return nullptr;
  return obj;
}

// n includes the object itself, which arrives as argv[0]: update passes 2, the digest methods 1.
// Null means an exception is already set.
static Sha1Ctx* self_ctx(Vm* vm, const char* name, int32_t argc, PyObj** argv, int n) {
  if (py_argcheck(vm, name, argc, n, n) < 0) return nullptr;
  Sha1Ctx* ctx = sha1_ctx(argv[0]);
  if (!ctx) py_raise(vm, exc_TypeError, "expected sha1 object");
  return ctx;
}

static PyObj* h_update(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  Sha1Ctx* ctx = self_ctx(vm, "update", argc, argv, 2);
  if (!ctx || feed(vm, ctx, argv[1]) < 0) return nullptr;
  return py_None;
}

static PyObj* h_digest(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  Sha1Ctx* ctx = self_ctx(vm, "digest", argc, argv, 1);
  if (!ctx) return nullptr;
  unsigned char out[20];
  sha1_final(ctx, out);
  return py_bytesn(vm, reinterpret_cast<const char*>(out), 20);
}

static PyObj* h_hexdigest(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) {
  Sha1Ctx* ctx = self_ctx(vm, "hexdigest", argc, argv, 1);
  if (!ctx) return nullptr;
  unsigned char out[20];
  sha1_final(ctx, out);
  static const char hex[] = "0123456789abcdef";
  char text[40];
  for (int i = 0; i < 20; i++) {
    // The high half of the byte comes first, so 0xA7 becomes "a7". text has no terminator, hence
    // the explicit length 40.
    text[2 * i] = hex[out[i] >> 4];
    text[2 * i + 1] = hex[out[i] & 15];
  }
  return py_strn(vm, text, 40);
}

PyObj* mod_hashlib_init(Vm* vm) {
  // A failed class creation leaves cls_sha1 null, so a later call tries again.
  if (!cls_sha1) {
    PyObj* dict = py_dict(vm);
    static const LibFn methods[] = {{"update", h_update}, {"digest", h_digest}, {"hexdigest", h_hexdigest}};
    lib_defs(vm, dict, methods);
    cls_sha1 = lib_native_class(vm, "sha1", dict, &nt_sha1);
    if (!cls_sha1) return nullptr;
  }
  PyObj* mod = py_module(vm, "hashlib");
  lib_def(vm, AS_MODULE(mod)->dict, "sha1", h_sha1);
  return mod;
}

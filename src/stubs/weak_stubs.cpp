// Scaffolding while the interpreter is built in parallel: weak definitions
// of every shared entry point that abort with the name of what is missing.
// A real definition anywhere overrides its stub. Nothing here may be called
// in a finished build; the file is deleted once every entry point exists.
#include <cstdio>
#include <cstdlib>
#include "vm/strings.h"
#include "vm/vm.h"
#include "bundle/bundle.h"
#include "eval/eval.h"
#include "lib/lib.h"
#include "vm/builtins.h"

// Lets the program link while some interpreter functions have no strong definition: calling one
// prints its name and ends the process. Because missing never returns, a stub with a result type
// needs no return statement; without [[noreturn]], running off its end would be undefined
// behaviour. The name goes to stderr, which is not fully buffered, since abort runs no exit
// handlers and need not flush stdout. Functions are overridden one at a time, so real code and
// stubs can be mixed. The pointers at the end have no body to abort from and simply start as null.
[[noreturn]] static void missing(const char* n) { fprintf(stderr, "not built yet: %s\n", n); abort(); }

// The string is the only link between the message and the function, and the compiler does not
// compare the two. A rename has to change both, or the abort message names the wrong function.
__attribute__((weak)) uint32_t uc_lower(uint32_t c) { missing("uc_lower"); }
__attribute__((weak)) uint32_t uc_upper(uint32_t c) { missing("uc_upper"); }
// Parameter types are part of a C++ symbol, but the result type of an ordinary function is not. A
// strong uc_isalpha returning int would still replace this one at link time; only including the
// shared header on both sides turns such a difference into a compile error.
__attribute__((weak)) bool uc_isalpha(uint32_t c) { missing("uc_isalpha"); }
__attribute__((weak)) bool uc_isdigit(uint32_t c) { missing("uc_isdigit"); }
__attribute__((weak)) bool uc_isalnum(uint32_t c) { missing("uc_isalnum"); }
__attribute__((weak)) bool uc_isspace(uint32_t c) { missing("uc_isspace"); }
__attribute__((weak)) bool uc_isupper(uint32_t c) { missing("uc_isupper"); }
__attribute__((weak)) bool uc_islower(uint32_t c) { missing("uc_islower"); }
// Since this weak definition already satisfies the symbol, a linker does not normally extract a
// static library member just to get a strong one. The object file with the real function has to be
// linked directly, or be pulled in for another symbol.
__attribute__((weak)) uint64_t str_cp_offset(PyObj* s, uint64_t i) { missing("str_cp_offset"); }
__attribute__((weak)) uint64_t str_cp_index(PyObj* s, uint64_t off) { missing("str_cp_index"); }
__attribute__((weak)) PyObj* str_join(Vm* vm, PyObj* sep, PyObj* iterable) { missing("str_join"); }
__attribute__((weak)) PyObj* str_new_raw(Vm* vm, uint8_t kind, uint64_t len) { missing("str_new_raw"); }
__attribute__((weak)) PyObj* str_from_buf(Vm* vm, StrBuf* sb, uint64_t ncp) { missing("str_from_buf"); }
// size_t and uint64_t are not interchangeable in these signatures. On 64-bit Linux both are
// unsigned long, but on macOS uint64_t is unsigned long long, so swapping them there declares a
// different overload and leaves this stub in place.
__attribute__((weak)) int64_t str_search(const char* hay, size_t n, const char* needle, size_t m) { missing("str_search"); }
__attribute__((weak)) int64_t str_rsearch(const char* hay, size_t n, const char* needle, size_t m) { missing("str_rsearch"); }
// The result is returned by value, so FormatSpec must be a complete type here. The pointer
// parameters of format_num and pad_out would need only a forward declaration.
__attribute__((weak)) FormatSpec format_spec_default() { missing("format_spec_default"); }
__attribute__((weak)) int format_into(Vm* vm, StrBuf* sb, PyObj* value, const char* spec, size_t spec_len) { missing("format_into"); }
__attribute__((weak)) int format_num(Vm* vm, StrBuf* sb, PyObj* number, const FormatSpec* spec) { missing("format_num"); }
__attribute__((weak)) void sb_fill(StrBuf* sb, uint32_t cp, uint64_t n) { missing("sb_fill"); }
// Default arguments belong in the header declaration alone. Repeating one in this definition is a
// compile error in C++, even when the value is the same.
__attribute__((weak)) void pad_out(StrBuf* sb, const char* text, size_t len, const FormatSpec* spec, char default_align, size_t sign_len) { missing("pad_out"); }
__attribute__((weak)) PyObj* str_format_method(Vm* vm, PyObj* tmpl, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("str_format_method"); }
// kind is eight bits wide, so a larger value is reduced modulo 256 before the function sees it:
// 256 arrives as 0 and 257 as 1. mkbuiltin_class and py_register_methods take their kind as an int
// and do not narrow it this way.
__attribute__((weak)) PyObj* py_alloc(Vm* vm, uint8_t kind, size_t size) { missing("py_alloc"); }
// The 64-bit parameter keeps the high half of a caller's value. With a 32-bit int, a nonzero value
// such as 4294967296 would usually arrive as 0 and change its truth.
__attribute__((weak)) PyObj* py_bool(int64_t b) { missing("py_bool"); }
__attribute__((weak)) PyObj* py_int(Vm* vm, int64_t v) { missing("py_int"); }
__attribute__((weak)) PyObj* py_float(Vm* vm, double d) { missing("py_float"); }
__attribute__((weak)) PyObj* py_strn(Vm* vm, const char* bytes, size_t len) { missing("py_strn"); }
__attribute__((weak)) PyObj* py_str(Vm* vm, const char* cstr) { missing("py_str"); }
// The ellipsis is part of the function's type. A strong definition taking a va_list, or no extra
// arguments, is a different function and does not replace this one. The stub never reads the extra
// arguments, so it needs no va_start.
__attribute__((weak)) PyObj* py_strf(Vm* vm, const char* fmt, ...) { missing("py_strf"); }
__attribute__((weak)) PyObj* py_bytesn(Vm* vm, const char* bytes, size_t len) { missing("py_bytesn"); }
__attribute__((weak)) PyObj* py_intern(Vm* vm, const char* cstr) { missing("py_intern"); }
__attribute__((weak)) PyObj* py_internn(Vm* vm, const char* bytes, size_t len) { missing("py_internn"); }
__attribute__((weak)) PyObj* py_tuple_new(Vm* vm, uint64_t n) { missing("py_tuple_new"); }
// The const inside PyObj* const* is below the top level and therefore counts in the signature. A
// strong definition taking PyObj** would be another overload, whereas a const on the parameter
// itself, as in uint64_t const n, would make no difference.
__attribute__((weak)) PyObj* py_tuple(Vm* vm, uint64_t n, PyObj* const* items) { missing("py_tuple"); }
__attribute__((weak)) PyObj* py_list(Vm* vm, uint64_t n, PyObj* const* items) { missing("py_list"); }
__attribute__((weak)) int list_append(Vm* vm, PyObj* list, PyObj* item) { missing("list_append"); }
__attribute__((weak)) int list_insert(Vm* vm, PyObj* list, int64_t index, PyObj* item) { missing("list_insert"); }
__attribute__((weak)) PyObj* py_dict(Vm* vm) { missing("py_dict"); }
__attribute__((weak)) PyObj* py_set(Vm* vm, uint8_t kind) { missing("py_set"); }
// The input is const unsigned char* while utf8_encode1 writes through char*. In C++ char, signed
// char and unsigned char are three distinct types, so a definition has to use exactly the one
// declared even though the bytes are laid out alike.
__attribute__((weak)) size_t utf8_decode1(const unsigned char* bytes, size_t avail, uint32_t* out) { missing("utf8_decode1"); }
__attribute__((weak)) size_t utf8_encode1(uint32_t cp, char* out) { missing("utf8_encode1"); }
__attribute__((weak)) uint64_t utf8_count(const char* bytes, size_t len) { missing("utf8_count"); }
__attribute__((weak)) size_t utf8_cut(const char* text, size_t len, size_t max) { missing("utf8_cut"); }
__attribute__((weak)) uint64_t fnv1a(const char* bytes, size_t len) { missing("fnv1a"); }
__attribute__((weak)) int py_hash(Vm* vm, PyObj* obj, uint64_t* out) { missing("py_hash"); }
__attribute__((weak)) int py_hashable(PyObj* obj) { missing("py_hashable"); }
__attribute__((weak)) PyObj* dict_get(Vm* vm, PyObj* d, PyObj* key) { missing("dict_get"); }
__attribute__((weak)) int dict_set(Vm* vm, PyObj* d, PyObj* key, PyObj* value) { missing("dict_set"); }
__attribute__((weak)) PyObj* dict_gets(Vm* vm, PyObj* d, const char* text) { missing("dict_gets"); }
__attribute__((weak)) PyObj* dict_getsn(PyObj* d, const char* text, size_t len, uint64_t hash) { missing("dict_getsn"); }
__attribute__((weak)) int dict_sets(Vm* vm, PyObj* d, const char* text, PyObj* value) { missing("dict_sets"); }
__attribute__((weak)) int dict_del(Vm* vm, PyObj* d, PyObj* key) { missing("dict_del"); }
// pos, key and value are never written by the stub. Control does not come back to the caller, so
// no loop can go on with unset outputs or mistake the stub for an empty dict.
__attribute__((weak)) int dict_next(PyObj* d, uint64_t* pos, PyObj** key, PyObj** value) { missing("dict_next"); }
__attribute__((weak)) void dict_clear(PyObj* d) { missing("dict_clear"); }
__attribute__((weak)) int set_add(Vm* vm, PyObj* s, PyObj* item) { missing("set_add"); }
__attribute__((weak)) int set_has(Vm* vm, PyObj* s, PyObj* item) { missing("set_has"); }
// A replacement has to be a strong symbol. An inline function or a template instance is itself
// emitted as weak on ELF platforms, and then link order, not the kind of definition, decides which
// of the two is kept.
__attribute__((weak)) uint64_t str_hash(PyObj* s) { missing("str_hash"); }
__attribute__((weak)) PyObj* dict_get_str(PyObj* d, PyObj* s) { missing("dict_get_str"); }
// Stubs that return nothing abort as well instead of acting as empty functions. A skipped mark or
// root call would otherwise pass unnoticed and show up only later, far from its cause.
__attribute__((weak)) void py_mark(Vm* vm, PyObj* obj) { missing("py_mark"); }
__attribute__((weak)) void py_root(Vm* vm, PyObj* obj) { missing("py_root"); }
__attribute__((weak)) void py_gc_safepoint(Vm* vm) { missing("py_gc_safepoint"); }
__attribute__((weak)) void py_gc_collect(Vm* vm) { missing("py_gc_collect"); }
// The name is short and has external linkage, so any linked file that defines a non-static
// collect(Vm*, int) takes this one's place without a diagnostic. Helpers private to one file need
// static to stay out of this.
__attribute__((weak)) void collect(Vm* vm, int full) { missing("collect"); }
__attribute__((weak)) void py_mem_census(Vm* vm, FILE* file) { missing("py_mem_census"); }
// The allocation stubs stop the process rather than return null, so a caller's out-of-memory path
// is not entered by way of them.
__attribute__((weak)) void* py_xmalloc(size_t n) { missing("py_xmalloc"); }
__attribute__((weak)) void* py_xcalloc(size_t n, size_t sz) { missing("py_xcalloc"); }
__attribute__((weak)) void* py_xrealloc(void* p, size_t n) { missing("py_xrealloc"); }
__attribute__((weak)) void str_cache_forget(PyObj* s) { missing("str_cache_forget"); }
__attribute__((weak)) PyObj* py_class(Vm* vm, const char* name, PyObj* bases, PyObj* dict) { missing("py_class"); }
__attribute__((weak)) PyObj* py_inst(Vm* vm, PyObj* cls) { missing("py_inst"); }
__attribute__((weak)) PyObj* py_type(Vm* vm, PyObj* obj) { missing("py_type"); }
__attribute__((weak)) const char* py_typename(PyObj* obj) { missing("py_typename"); }
__attribute__((weak)) int py_issubclass(PyObj* a, PyObj* b) { missing("py_issubclass"); }
__attribute__((weak)) int py_isinstance(Vm* vm, PyObj* obj, PyObj* info) { missing("py_isinstance"); }
__attribute__((weak)) PyObj* class_lookup_s(PyObj* cls, const char* text) { missing("class_lookup_s"); }
__attribute__((weak)) PyObj* py_mro_lookup(PyObj* cls, PyObj* name) { missing("py_mro_lookup"); }
// The stub does not set an exception or return to its caller. It ends the process at once, so
// handlers in the running script and the caller's cleanup do not run.
__attribute__((weak)) PyObj* py_raise(Vm* vm, PyObj* cls, const char* fmt, ...) { missing("py_raise"); }
__attribute__((weak)) PyObj* py_exc_new(Vm* vm, PyObj* cls, PyObj* message) { missing("py_exc_new"); }
__attribute__((weak)) PyObj* py_raise_obj(Vm* vm, PyObj* obj) { missing("py_raise_obj"); }
__attribute__((weak)) int py_exc_matches(Vm* vm, PyObj* cls) { missing("py_exc_matches"); }
__attribute__((weak)) char* py_exc_text(Vm* vm, PyObj* exc, char* buffer, size_t size) { missing("py_exc_text"); }
__attribute__((weak)) void py_init(Vm* vm) { missing("py_init"); }
__attribute__((weak)) PyObj* mkbuiltin_class(Vm* vm, const char* name, int kind, PyObj* base) { missing("mkbuiltin_class"); }
__attribute__((weak)) PyObj* py_builtin(Vm* vm, const char* name, NativeFn fn, PyObj* self) { missing("py_builtin"); }
__attribute__((weak)) PyObj* py_bound(Vm* vm, PyObj* self, PyObj* func) { missing("py_bound"); }
__attribute__((weak)) PyObj* py_module(Vm* vm, const char* name) { missing("py_module"); }
__attribute__((weak)) PyObj* kw_get(Vm* vm, PyObj* kwargs, const char* name) { missing("kw_get"); }
__attribute__((weak)) int py_unpack(Vm* vm, PyObj* seq, uint64_t n, PyObj** out) { missing("py_unpack"); }
// A stub has a real, non-null address, unlike a weak declaration with no definition. Storing it in
// a method table works and a null test on the pointer passes; the abort comes only when the entry
// is called.
__attribute__((weak)) PyObj* unbound_call(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("unbound_call"); }
__attribute__((weak)) int py_argcheck(Vm* vm, const char* name, int32_t argc, int lo, int hi) { missing("py_argcheck"); }
__attribute__((weak)) int py_nokw(Vm* vm, const char* name, PyObj* kwargs) { missing("py_nokw"); }
__attribute__((weak)) PyObj* py_getattr(Vm* vm, PyObj* obj, PyObj* name) { missing("py_getattr"); }
__attribute__((weak)) PyObj* py_getattrs(Vm* vm, PyObj* obj, const char* text) { missing("py_getattrs"); }
__attribute__((weak)) PyObj* py_getattr_opt(Vm* vm, PyObj* obj, PyObj* name) { missing("py_getattr_opt"); }
__attribute__((weak)) PyObj* inst_getattr(Vm* vm, PyObj* inst, PyObj* name, int quiet) { missing("inst_getattr"); }
__attribute__((weak)) PyObj* super_getattr(Vm* vm, PyObj* sup, PyObj* name) { missing("super_getattr"); }
__attribute__((weak)) PyObj* bind_descr(Vm* vm, PyObj* value, PyObj* inst, PyObj* cls) { missing("bind_descr"); }
__attribute__((weak)) PyObj* builtin_type_attr(Vm* vm, PyObj* obj, PyObj* name) { missing("builtin_type_attr"); }
__attribute__((weak)) int py_setattr(Vm* vm, PyObj* obj, PyObj* name, PyObj* value) { missing("py_setattr"); }
__attribute__((weak)) int py_setattrs(Vm* vm, PyObj* obj, const char* text, PyObj* value) { missing("py_setattrs"); }
__attribute__((weak)) int py_delattr(Vm* vm, PyObj* obj, PyObj* name) { missing("py_delattr"); }
__attribute__((weak)) PyObj* py_call(Vm* vm, PyObj* callee, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("py_call"); }
__attribute__((weak)) PyObj* py_callmethod(Vm* vm, PyObj* obj, const char* text, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("py_callmethod"); }
// Defining py_call does not cover the shorter forms. py_call0, py_call1 and py_call2 are separate
// symbols, and each keeps aborting until it has its own strong definition.
__attribute__((weak)) PyObj* py_call0(Vm* vm, PyObj* callee) { missing("py_call0"); }
__attribute__((weak)) PyObj* py_call1(Vm* vm, PyObj* callee, PyObj* a) { missing("py_call1"); }
__attribute__((weak)) PyObj* py_call2(Vm* vm, PyObj* callee, PyObj* a, PyObj* b) { missing("py_call2"); }
__attribute__((weak)) int py_truth(Vm* vm, PyObj* obj) { missing("py_truth"); }
__attribute__((weak)) int py_eq(Vm* vm, PyObj* a, PyObj* b) { missing("py_eq"); }
__attribute__((weak)) int py_cmp(Vm* vm, PyObj* a, PyObj* b, int row) { missing("py_cmp"); }
__attribute__((weak)) PyObj* py_binop(Vm* vm, int op, PyObj* left, PyObj* right) { missing("py_binop"); }
__attribute__((weak)) PyObj* repeat_seq(Vm* vm, PyObj* seq, int64_t count) { missing("repeat_seq"); }
__attribute__((weak)) PyObj* str_concat(Vm* vm, PyObj* a, PyObj* b) { missing("str_concat"); }
__attribute__((weak)) PyObj* py_iter(Vm* vm, PyObj* obj) { missing("py_iter"); }
__attribute__((weak)) PyObj* py_next(Vm* vm, PyObj* it) { missing("py_next"); }
__attribute__((weak)) PyObj* py_make_iter(Vm* vm, PyObj* source, int32_t mode, PyObj* inner) { missing("py_make_iter"); }
__attribute__((weak)) PyObj* py_to_list(Vm* vm, PyObj* obj) { missing("py_to_list"); }
__attribute__((weak)) PyObj* py_getitem(Vm* vm, PyObj* obj, PyObj* key) { missing("py_getitem"); }
__attribute__((weak)) int py_setitem(Vm* vm, PyObj* obj, PyObj* key, PyObj* value) { missing("py_setitem"); }
__attribute__((weak)) int py_delitem(Vm* vm, PyObj* obj, PyObj* key) { missing("py_delitem"); }
__attribute__((weak)) int py_contains(Vm* vm, PyObj* container, PyObj* item) { missing("py_contains"); }
__attribute__((weak)) int64_t py_len(Vm* vm, PyObj* obj) { missing("py_len"); }
__attribute__((weak)) PyObj* py_len_obj(Vm* vm, PyObj* obj) { missing("py_len_obj"); }
__attribute__((weak)) int seq_index(Vm* vm, PyObj* index, int64_t len, int64_t* out) { missing("seq_index"); }
// The four outputs share one type, so the compiler and linker cannot tell them apart. A definition
// that took stop before start would still replace this stub, which leaves the order start, stop,
// step, count to be kept by hand.
__attribute__((weak)) int slice_indices(Vm* vm, PyObj* slice, int64_t len, int64_t* out_start, int64_t* out_stop, int64_t* out_step, int64_t* out_count) { missing("slice_indices"); }
__attribute__((weak)) void sb_put(StrBuf* sb, const char* bytes, size_t n) { missing("sb_put"); }
__attribute__((weak)) void sb_puts(StrBuf* sb, const char* text) { missing("sb_puts"); }
__attribute__((weak)) void sb_putc(StrBuf* sb, char c) { missing("sb_putc"); }
__attribute__((weak)) void sb_printf(StrBuf* sb, const char* fmt, ...) { missing("sb_printf"); }
__attribute__((weak)) void sb_free(StrBuf* sb) { missing("sb_free"); }
__attribute__((weak)) PyObj* sb_to_str(Vm* vm, StrBuf* sb) { missing("sb_to_str"); }
__attribute__((weak)) int repr_into(Vm* vm, StrBuf* sb, PyObj* obj, int depth) { missing("repr_into"); }
__attribute__((weak)) void repr_str(StrBuf* sb, PyObj* s) { missing("repr_str"); }
__attribute__((weak)) int repr_seq(Vm* vm, StrBuf* sb, PyObj* const* items, uint64_t n, const char* open, const char* close, int depth, int one_comma) { missing("repr_seq"); }
__attribute__((weak)) PyObj* float_repr(Vm* vm, double x) { missing("float_repr"); }
__attribute__((weak)) PyObj* py_repr(Vm* vm, PyObj* obj) { missing("py_repr"); }
__attribute__((weak)) PyObj* py_tostr(Vm* vm, PyObj* obj) { missing("py_tostr"); }
__attribute__((weak)) void py_register_methods(int kind, const MethodDef* defs) { missing("py_register_methods"); }
__attribute__((weak)) PyObj* str_getitem(Vm* vm, PyObj* s, PyObj* key) { missing("str_getitem"); }
__attribute__((weak)) PyObj* str_format_percent(Vm* vm, PyObj* tmpl, PyObj* args) { missing("str_format_percent"); }
__attribute__((weak)) PyObj* py_format(Vm* vm, PyObj* value, PyObj* spec) { missing("py_format"); }
__attribute__((weak)) void py_builtins_init(Vm* vm) { missing("py_builtins_init"); }
// The stub neither fills msgbuf nor returns an error code. The process dies before the report
// callbacks in main.cpp and qmpy.cpp can run for it, so the player writes no traceback.txt and
// shows no message box.
__attribute__((weak)) int bundle_load(Vm* vm, Bundle* bundle, const unsigned char* data, size_t size, char* msgbuf, size_t msgsize) { missing("bundle_load"); }
__attribute__((weak)) const char* node_kind_name(unsigned k) { missing("node_kind_name"); }
__attribute__((weak)) int nk_lookup(const char* name) { missing("nk_lookup"); }
__attribute__((weak)) PyObj* val_to_obj(Vm* vm, const BundleVal* value) { missing("val_to_obj"); }
__attribute__((weak)) uint32_t crc32_ieee(const unsigned char* data, size_t len) { missing("crc32_ieee"); }
__attribute__((weak)) void bundle_free(Bundle* bundle) { missing("bundle_free"); }
__attribute__((weak)) uint64_t rd_varint(BundleReader* reader) { missing("rd_varint"); }
__attribute__((weak)) int rd_val(BundleReader* reader, BundleVal* out) { missing("rd_val"); }
__attribute__((weak)) PyObj* load_name(Vm* vm, Frame* frame, Node* name_node) { missing("load_name"); }
__attribute__((weak)) int store_name(Vm* vm, Frame* frame, Node* name_node, PyObj* value) { missing("store_name"); }
__attribute__((weak)) int del_name(Vm* vm, Frame* frame, Node* name_node) { missing("del_name"); }
__attribute__((weak)) void init_cells(Vm* vm, Frame* frame, Node* scope, PyObj* closure, PyObj** cellbase) { missing("init_cells"); }
__attribute__((weak)) PyObj* make_closure(Vm* vm, Frame* frame, Node* scope) { missing("make_closure"); }
__attribute__((weak)) PyObj* py_eval(Vm* vm, Node* expr_node, PyObj* globals, PyObj* locals) { missing("py_eval"); }
__attribute__((weak)) int py_exec_block(Vm* vm, const BundleVal* stmt_list, PyObj* globals, PyObj* locals) { missing("py_exec_block"); }
__attribute__((weak)) int py_exec_block_file(Vm* vm, const BundleVal* stmt_list, PyObj* globals, PyObj* locals, const char* file) { missing("py_exec_block_file"); }
__attribute__((weak)) PyObj* eval(Vm* vm, Frame* frame, Node* node) { missing("eval"); }
__attribute__((weak)) PyObj* eval_elts(Vm* vm, Frame* frame, const BundleVal* list) { missing("eval_elts"); }
__attribute__((weak)) PyObj* eval_call_parts(Vm* vm, Frame* frame, Node* call_node, PyObj** kwargs_out) { missing("eval_call_parts"); }
// kwargs_out comes before args_out and both are PyObj**, so swapping them at a call compiles
// silently and exchanges the two results.
__attribute__((weak)) PyObj* py_eval_call_args(Vm* vm, Node* call_node, PyObj* globals, PyObj* locals, PyObj** kwargs_out, PyObj** args_out) { missing("py_eval_call_args"); }
__attribute__((weak)) int exec_list(Vm* vm, Frame* frame, const BundleVal* list) { missing("exec_list"); }
__attribute__((weak)) PyObj* step_exceeded(Vm* vm) { missing("step_exceeded"); }
__attribute__((weak)) PyObj* apply_decorators(Vm* vm, Frame* frame, const BundleVal* decorator_list, PyObj* obj) { missing("apply_decorators"); }
__attribute__((weak)) PyObj* make_function(Vm* vm, Frame* frame, Node* args, Node* scope, BundleVal* body, Node* expr, PyObj* name, int is_lambda) { missing("make_function"); }
// The name is a const char* here but a PyObj* in make_function, and is_lambda sits in the middle
// rather than last. Arguments cannot be carried over from one call to the other in the same order.
__attribute__((weak)) PyObj* py_make_function(Vm* vm, Node* args, Node* scope, BundleVal* body, int is_lambda, PyObj* globals, PyObj* locals, const char* name) { missing("py_make_function"); }
__attribute__((weak)) PyObj* py_call_function(Vm* vm, PyObj* func, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("py_call_function"); }
__attribute__((weak)) int bind_args(Vm* vm, Node* args, PyObj* defaults, PyObj* kwdefaults, const char* name, int32_t argc, PyObj** argv, PyObj* kwargs, PyObj** slots, int nslots) { missing("bind_args"); }
__attribute__((weak)) PyObj* py_bind_params(Vm* vm, Node* args, PyObj* globals, PyObj* locals, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("py_bind_params"); }
__attribute__((weak)) int assign(Vm* vm, Frame* frame, Node* target, PyObj* value) { missing("assign"); }
__attribute__((weak)) int delete_target(Vm* vm, Frame* frame, Node* target) { missing("delete_target"); }
__attribute__((weak)) int py_assign(Vm* vm, Node* target, PyObj* value, PyObj* globals, PyObj* locals) { missing("py_assign"); }
__attribute__((weak)) PyObj* eval_comp(Vm* vm, Frame* frame, Node* node) { missing("eval_comp"); }
__attribute__((weak)) void py_register_bundle_modules(Vm* vm, Bundle* bundle) { missing("py_register_bundle_modules"); }
__attribute__((weak)) void py_register_module(Vm* vm, PyObj* module) { missing("py_register_module"); }
__attribute__((weak)) PyObj* py_import(Vm* vm, const char* name) { missing("py_import"); }
__attribute__((weak)) void py_modules_init(Vm* vm) { missing("py_modules_init"); }
__attribute__((weak)) void py_host_init(Vm* vm, PyObj* module) { missing("py_host_init"); }
// The mod_ initialisers share one signature, Vm* in and PyObj* out, so a single function pointer
// type fits them. The sha1_ routines have no stubs here, so code that uses them needs their real
// definitions to link.
__attribute__((weak)) PyObj* mod_math_init(Vm* vm) { missing("mod_math_init"); }
__attribute__((weak)) PyObj* mod_json_init(Vm* vm) { missing("mod_json_init"); }
__attribute__((weak)) PyObj* mod_random_init(Vm* vm) { missing("mod_random_init"); }
__attribute__((weak)) PyObj* mod_hashlib_init(Vm* vm) { missing("mod_hashlib_init"); }
__attribute__((weak)) PyObj* mod_time_init(Vm* vm) { missing("mod_time_init"); }
__attribute__((weak)) PyObj* mod_gc_init(Vm* vm) { missing("mod_gc_init"); }
__attribute__((weak)) PyObj* mod_sys_init(Vm* vm) { missing("mod_sys_init"); }
__attribute__((weak)) PyObj* mod_re_init(Vm* vm) { missing("mod_re_init"); }
__attribute__((weak)) PyObj* json_loads(Vm* vm, const char* bytes, size_t len) { missing("json_loads"); }
__attribute__((weak)) PyObj* builtin_construct(Vm* vm, PyObj* cls, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("builtin_construct"); }
__attribute__((weak)) PyObj* to_int(Vm* vm, PyObj* x, int base) { missing("to_int"); }
__attribute__((weak)) PyObj* to_float(Vm* vm, PyObj* x) { missing("to_float"); }
__attribute__((weak)) PyObj* dict_from(Vm* vm, PyObj* d, PyObj* src) { missing("dict_from"); }
__attribute__((weak)) PyObj* set_from(Vm* vm, PyObj* s, PyObj* src) { missing("set_from"); }
__attribute__((weak)) int py_sort(Vm* vm, PyObj* list, PyObj* key, int reverse) { missing("py_sort"); }
__attribute__((weak)) PyObj* obj_new(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("obj_new"); }
__attribute__((weak)) PyObj* obj_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("obj_init"); }
__attribute__((weak)) PyObj* exc_init(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("exc_init"); }
__attribute__((weak)) PyObj* exc_str(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("exc_str"); }
__attribute__((weak)) PyObj* dict_fromkeys_cls(Vm* vm, PyObj* self, int32_t argc, PyObj** argv, PyObj* kwargs) { missing("dict_fromkeys_cls"); }
__attribute__((weak)) PyObj* list_with_cap(Vm* vm, uint64_t cap) { missing("list_with_cap"); }
__attribute__((weak)) void table_copy(PyObj* dst, PyObj* src) { missing("table_copy"); }
__attribute__((weak)) PyObj* raise_key_error(Vm* vm, PyObj* key) { missing("raise_key_error"); }
__attribute__((weak)) void install_object_methods(Vm* vm) { missing("install_object_methods"); }
// Reading this pointer does not abort, it yields null. Until it is set, a comparison with
// py_NotImplemented is also true for a null result, so the two cases cannot be told apart.
__attribute__((weak)) PyObj* py_NotImplemented = nullptr;
// This is separate from the static Vm objects in the two main files and does not point to either
// until something assigns it. Code that may run earlier has to allow for null.
__attribute__((weak)) Vm* oom_vm = nullptr;
// Only a variable with external linkage replaces this one. A static permroots in another file
// would be a second variable, and files using the shared name would go on seeing null.
__attribute__((weak)) PyObj* permroots = nullptr;
// Holds only an address and owns no tree. A variable's type is not part of its symbol name, so a
// definition with another type could link unnoticed unless it includes the shared header.
__attribute__((weak)) Bundle* py_bundle = nullptr;

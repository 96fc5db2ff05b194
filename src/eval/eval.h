// The evaluator: frames and names, expressions, statements, functions and
// parameter binding, assignment targets, comprehensions, imports and the
// code-object module.
#pragma once

#include "bundle/bundle.h"
#include "vm/vm.h"

// Statement result codes
enum ExecCode : int {
  EX_NORMAL = 0,
  EX_BREAK = 1,
  EX_CONTINUE = 2,
  EX_RETURN = 3,
  EX_EXC = 4,
};

// Frames, scopes and names
[[nodiscard]] PyObj* load_name(Vm* vm, Frame* frame, Node* name_node);
[[nodiscard]] int store_name(Vm* vm, Frame* frame, Node* name_node, PyObj* value);
[[nodiscard]] int del_name(Vm* vm, Frame* frame, Node* name_node);
void init_cells(Vm* vm, Frame* frame, Node* scope, PyObj* closure, PyObj** cellbase);
[[nodiscard]] PyObj* make_closure(Vm* vm, Frame* frame, Node* scope);
// The m cells a scope's free variables take from frame (its free_src
// entries), a new empty cell for any it does not have, into out.
void gather_free_cells(Vm* vm, Frame* frame, Node* scope, uint32_t m, PyObj** out);
[[nodiscard]] PyObj* py_eval(Vm* vm, Node* expr_node, PyObj* globals, PyObj* locals);
[[nodiscard]] int py_exec_block(Vm* vm, const BundleVal* stmt_list, PyObj* globals, PyObj* locals);
[[nodiscard]] int py_exec_block_file(Vm* vm, const BundleVal* stmt_list, PyObj* globals,
                                     PyObj* locals, const char* file);

// Expressions
[[nodiscard]] PyObj* eval(Vm* vm, Frame* frame, Node* node);
[[nodiscard]] PyObj* eval_elts(Vm* vm, Frame* frame, const BundleVal* list);
[[nodiscard]] PyObj* eval_call_parts(Vm* vm, Frame* frame, Node* call_node, PyObj** kwargs_out);
[[nodiscard]] PyObj* py_eval_call_args(Vm* vm, Node* call_node, PyObj* globals, PyObj* locals,
                                       PyObj** kwargs_out, PyObj** args_out);

// Statements
[[nodiscard]] int exec_list(Vm* vm, Frame* frame, const BundleVal* list);
PyObj* step_exceeded(Vm* vm);
[[nodiscard]] PyObj* apply_decorators(Vm* vm, Frame* frame, const BundleVal* decorator_list,
                                      PyObj* obj);

// Functions and calls
[[nodiscard]] PyObj* make_function(Vm* vm, Frame* frame, Node* args, Node* scope, BundleVal* body,
                                   Node* expr, PyObj* name, int is_lambda);
[[nodiscard]] PyObj* py_make_function(Vm* vm, Node* args, Node* scope, BundleVal* body,
                                      int is_lambda, PyObj* globals, PyObj* locals,
                                      const char* name);
[[nodiscard]] PyObj* py_call_function(Vm* vm, PyObj* func, int32_t argc, PyObj** argv,
                                      PyObj* kwargs);
// The same with self before argv (bound methods, __init__), without the
// caller building the longer argument array.
[[nodiscard]] PyObj* py_call_function_self(Vm* vm, PyObj* func, PyObj* self, int32_t argc,
                                           PyObj** argv, PyObj* kwargs);
[[nodiscard]] int bind_args(Vm* vm, Node* args, PyObj* defaults, PyObj* kwdefaults,
                            const char* name, int32_t argc, PyObj** argv, PyObj* kwargs,
                            PyObj** slots, int nslots);
[[nodiscard]] PyObj* py_bind_params(Vm* vm, Node* args, PyObj* globals, PyObj* locals, int32_t argc,
                                    PyObj** argv, PyObj* kwargs);

// Assignment and deletion
[[nodiscard]] int assign(Vm* vm, Frame* frame, Node* target, PyObj* value);
[[nodiscard]] int delete_target(Vm* vm, Frame* frame, Node* target);
[[nodiscard]] int py_assign(Vm* vm, Node* target, PyObj* value, PyObj* globals, PyObj* locals);

// Comprehensions
[[nodiscard]] PyObj* eval_comp(Vm* vm, Frame* frame, Node* node);

// Modules and imports
extern Bundle* py_bundle;
void py_register_bundle_modules(Vm* vm, Bundle* bundle);
void py_register_module(Vm* vm, PyObj* module);
[[nodiscard]] PyObj* py_import(Vm* vm, const char* name);
void py_modules_init(Vm* vm);

// Code-object module
void py_host_init(Vm* vm, PyObj* module);
extern PyObj* cls_code;  // the class Code (null until py_host_init)

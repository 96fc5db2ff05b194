// A loaded bundle's first module run under a step limit: the evaluator on
// arbitrary trees. The trees stay loaded (functions made from them may live
// on); the run is bounded anyway.
#include <vector>

#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int top = 0;
  Vm* vm = fuzz_vm(&top);
  std::vector<unsigned char> copy(data, data + size);
  fuzz_fix_crc(copy.data(), copy.size());
  Bundle* bundle = new Bundle{};
  char msg[256];
  if (bundle_load(vm, bundle, copy.data(), copy.size(), msg, sizeof msg) != 0) {
    delete bundle;
    return 0;
  }
  // Reachable for good (never destroyed), so no leak is reported at exit.
  static auto* kept = new std::vector<Bundle*>;
  kept->push_back(bundle);
  py_register_bundle_modules(vm, bundle);
  const BundleVal* files = bundle->body.tag == BV_NODE ? node_field(bundle->body.node, 2) : nullptr;
  Node* file = files && files->tag == BV_LIST && files->list.n && files->list.items[0].tag == BV_NODE
                   ? files->list.items[0].node
                   : nullptr;
  PyObj* name = file ? field_str(file, 0) : nullptr;
  if (name) {
    step_limit_set(vm, static_cast<int64_t>(vm->steps) + 20000);
    (void)py_import(vm, str_data(name));  // a failing script is an expected outcome
    vm->exc = nullptr;
    vm->frame = nullptr;
    vm->depth = 0;
    step_limit_set(vm, 0);
    (void)dict_del(vm, vm->modules, name);  // the next input runs its own module of that name
    vm->exc = nullptr;
  }
  return 0;
}

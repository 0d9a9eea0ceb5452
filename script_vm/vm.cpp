// Vm state, symbols, modules, handles and the heap: mark from the roots (classes, modules, the
// running fiber and its slot window, handles, pinned objects, call stubs), then sweep.
#include "script_vm/vm.h"

#include <cstdlib>

#include "script_vm/wbc_format.h"

namespace plumo::script {

// Manages the lifetime of script objects and the tables of symbols, modules and call stubs.
// Objects are made through allocate, which calls charge first and only then links the object into
// objects_, so a collection started by charge cannot yet see the new one. collectGarbage queues
// the roots, drains gray_ through trace, then sweeps objects_. Code holding a fresh object over
// another allocation must therefore pin it. Handles sit in a linked list that markRoots walks,
// which is how host code keeps values alive.
Vm::Vm(ForeignBinder binder, ErrorCallback onError, WriteCallback onWrite)
    : writeCallback(std::move(onWrite)), errorCallback(std::move(onError)), foreignBinder(std::move(binder)) {
  // A non-empty value that does not start with 0 turns stress mode on: "1" does, "0" and an empty
  // value do not. charge then collects on each call, which brings out missing pins early.
  if (const char* s = std::getenv("PLUMO_VM_GC_STRESS"); s && *s && *s != '0') stress_ = true;
}

// Handles may outlive the Vm. They are detached first, so a later unlink finds a null vm_ and
// returns without touching freed memory.
Vm::~Vm() {
  for (Handle* h = handles_; h;) {
    Handle* next = h->next_;
    h->vm_ = nullptr;
    h->prev_ = h->next_ = nullptr;
    h = next;
  }
  for (Obj* o = objects_; o;) {
    Obj* next = o->next;
    delete o;
    o = next;
  }
}

// Returns the known id or appends a new one. The id is the index in symbols_, so vector and map
// must grow together and entries must keep their place. The last id is 65535, which lets callStub
// store it in two bytes.
int Vm::symbol(const std::string& signature) {
  auto it = symbolIndex_.find(signature);
  if (it != symbolIndex_.end()) return it->second;
  if (symbols_.size() >= kMaxSymbols) throw VmStateError("too many method signatures (at most 65536)");
  int id = static_cast<int>(symbols_.size());
  symbols_.push_back(signature);
  symbolIndex_.emplace(signature, id);
  return id;
}

std::optional<int> Vm::findSymbol(const std::string& signature) const {
  auto it = symbolIndex_.find(signature);
  if (it == symbolIndex_.end()) return std::nullopt;
  return it->second;
}

ObjModule* Vm::getModule(const std::optional<std::string>& name) const {
  if (!name) return coreModule_;
  auto it = modules_.find(*name);
  return it == modules_.end() ? nullptr : it->second;
}

ObjModule* Vm::newModule(const std::optional<std::string>& name) {
  ObjModule* m = allocate<ObjModule>(0);
  // newString below can collect, and no table refers to the module yet, so without the pin it
  // could be swept.
  TempRoot pin(*this, m);
  if (name) {
    m->name = newString(*name);
    modules_[*name] = m;
  } else {
    coreModule_ = m;
  }
  return m;
}

std::vector<ObjModule*> Vm::modulesInOrder() const {
  std::vector<ObjModule*> out;
  if (coreModule_) out.push_back(coreModule_);
  for (auto& [n, m] : modules_) out.push_back(m);
  return out;
}

bool Vm::runtimeError(const std::string& message) {
  if (!fiber) throw VmStateError("runtime error outside a run: " + message);
  bool was = exempt_;
  // Lets charge pass the heap cap, or reporting an out-of-memory error would itself raise one. The
  // earlier value is restored rather than false, so an outer exemption stays in force.
  exempt_ = true;
  fiber->error = stringValue(message);
  exempt_ = was;
  return false;
}

Value Vm::slot(size_t i) const {
  // The window is apiCount values starting at apiBase: with apiBase 5 and apiCount 3, slot 2 is
  // stack[7] and slot 3 throws.
  if (!apiStack || i >= apiCount) throw VmStateError("slot " + std::to_string(i) + " outside the foreign call");
  return apiStack->stack[apiBase + i];
}

void Vm::setSlot(size_t i, Value v) {
  if (!apiStack || i >= apiCount) throw VmStateError("slot " + std::to_string(i) + " outside the foreign call");
  apiStack->stack[apiBase + i] = v;
}

ObjList* Vm::setSlotNewList() {
  ObjList* l = newList();
  setSlot(0, Value::object(l));
  return l;
}

uint32_t Vm::addForeign(ForeignFn fn) {
  foreigns_.push_back(std::move(fn));
  return static_cast<uint32_t>(foreigns_.size() - 1);
}

ObjString* Vm::newString(std::string bytes) {
  size_t n = bytes.size();
  return allocate<ObjString>(n, std::move(bytes));
}

ObjList* Vm::newList(size_t reserve) {
  charge(reserve * sizeof(Value));
  ObjList* l = allocate<ObjList>(0);
  l->classObj = listClass;
  l->elements.reserve(reserve);
  return l;
}

ObjMap* Vm::newMap() {
  ObjMap* m = allocate<ObjMap>(0);
  m->classObj = mapClass;
  return m;
}

ObjRange* Vm::newRange(double from, double to, bool inclusive) {
  ObjRange* r = allocate<ObjRange>(0, from, to, inclusive);
  r->classObj = rangeClass;
  return r;
}

ObjClosure* Vm::newClosure(ObjFn* fn) {
  TempRoot pin(*this, fn);
  ObjClosure* c = allocate<ObjClosure>(sizeof(void*) * static_cast<size_t>(fn->numUpvalues), fn);
  c->classObj = fnClass;
  return c;
}

ObjFiber* Vm::newFiber(ObjClosure* closure) {
  TempRoot pin(*this, closure);
  ObjFiber* f = allocate<ObjFiber>(16 * sizeof(Value), closure);
  f->classObj = fiberClass;
  return f;
}

ObjClosure* Vm::callStub(int sym, size_t argc) {
  // argc takes the low 8 bits and must stay below 256, or it would run into the symbol. Symbol 300
  // with 2 arguments gives key 76802.
  uint64_t key = (static_cast<uint64_t>(sym) << 8) | argc;
  auto it = stubs_.find(key);
  if (it != stubs_.end()) return it->second;
  ObjFn* fn = allocate<ObjFn>(8);
  TempRoot pin(*this, fn);
  fn->classObj = fnClass;
  fn->module = coreModule_;
  // The symbol is stored high byte first: symbol 300 with 2 arguments gives 26, 1, 44, 64, 76.
  fn->code = {static_cast<uint8_t>(24 + argc), static_cast<uint8_t>(sym >> 8), static_cast<uint8_t>(sym & 0xFF), 64, 76};
  fn->debugName = symbols_[static_cast<size_t>(sym)];
  fn->codeChanged();
  ObjClosure* c = newClosure(fn);
  stubs_.emplace(key, c);
  return c;
}

void Vm::charge(size_t bytes) {
  // Past the cap only after a full collection.
  size_t after = bytesAllocated_ + bytes;
  if (!collecting_ && (stress_ || after > nextCollection_ || after > heapLimit_)) collectGarbage();
  if (bytesAllocated_ + bytes > heapLimit_ && !exempt_) throw ScriptLimit{"Out of memory."};
  bytesAllocated_ += bytes;
}

// Marking before queueing means an object reached by several paths, or through a cycle, is queued
// once. Null is accepted, so callers can pass unset pointers.
void Vm::markObj(Obj* o) {
  if (!o || o->marked) return;
  o->marked = true;
  gray_.push_back(o);
}

void Vm::markValue(const Value& v) {
  if (v.type == Value::Type::obj) markObj(v.obj);
}

// Queues what the object refers to instead of recursing, so long chains grow gray_ and not the C++
// stack. A reference added to an object type must be marked here too, or its target can be freed
// while in use.
void Vm::trace(Obj* o) {
  markObj(o->classObj);
  switch (o->kind) {
    case ObjKind::string:
    case ObjKind::foreign:
    case ObjKind::range: break;
    case ObjKind::klass: {
      auto* c = static_cast<ObjClass*>(o);
      markObj(c->superclass);
      markObj(c->name);
      markValue(c->attributes);
      for (auto& m : c->methods)
        if (m.type == MethodType::block) markObj(m.closure);
      break;
    }
    case ObjKind::instance:
      for (auto& v : static_cast<ObjInstance*>(o)->fields) markValue(v);
      break;
    case ObjKind::fn: {
      auto* f = static_cast<ObjFn*>(o);
      for (auto& v : f->constants) markValue(v);
      markObj(f->module);
      break;
    }
    case ObjKind::closure: {
      auto* c = static_cast<ObjClosure*>(o);
      markObj(c->fn);
      for (auto* u : c->upvalues) markObj(u);
      break;
    }
    case ObjKind::upvalue: markValue(static_cast<ObjUpvalue*>(o)->closed); break;
    case ObjKind::fiber: {
      auto* f = static_cast<ObjFiber*>(o);
      for (auto& v : f->stack) markValue(v);
      for (auto& fr : f->frames) markObj(fr.closure);
      for (auto* u : f->openUpvalues) markObj(u);
      markObj(f->caller);
      markValue(f->error);
      break;
    }
    case ObjKind::list:
      for (auto& v : static_cast<ObjList*>(o)->elements) markValue(v);
      break;
    case ObjKind::map:
      for (auto& [k, v] : static_cast<ObjMap*>(o)->entries) {
        markValue(k);
        markValue(v);
      }
      break;
    case ObjKind::module: {
      auto* m = static_cast<ObjModule*>(o);
      markObj(m->name);
      for (auto& v : m->variables) markValue(v);
      break;
    }
  }
}

void Vm::markRoots() {
  for (ObjClass* c : {boolClass, classClass, fiberClass, fnClass, listClass, mapClass, nullClass, numClass,
                      objectClass, rangeClass, stringClass})
    markObj(c);
  markObj(coreModule_);
  for (auto& [n, m] : modules_) markObj(m);
  markObj(lastModule);
  markObj(fiber);
  markObj(apiStack);
  for (Handle* h = handles_; h; h = h->next_) markValue(h->value_);
  for (Obj* o : tempRoots_) markObj(o);
  for (auto& [k, c] : stubs_) markObj(c);
}

// Counts container capacity, not element count, because spare room also takes memory. Map entries
// use a flat 64 bytes, so the result is an estimate.
size_t Vm::sizeOf(const Obj* o) const {
  switch (o->kind) {
    case ObjKind::string: return sizeof(ObjString) + static_cast<const ObjString*>(o)->bytes.capacity();
    case ObjKind::klass: return sizeof(ObjClass) + static_cast<const ObjClass*>(o)->methods.capacity() * sizeof(Method);
    case ObjKind::instance:
      return sizeof(ObjInstance) + static_cast<const ObjInstance*>(o)->fields.capacity() * sizeof(Value);
    case ObjKind::foreign: return sizeof(ObjForeign);
    case ObjKind::fn: {
      auto* f = static_cast<const ObjFn*>(o);
      return sizeof(ObjFn) + f->code.capacity() + f->constants.capacity() * sizeof(Value) +
             (f->lines ? f->lines->capacity() * 4 : 0);
    }
    case ObjKind::closure: return sizeof(ObjClosure) + static_cast<const ObjClosure*>(o)->upvalues.capacity() * sizeof(void*);
    case ObjKind::upvalue: return sizeof(ObjUpvalue);
    case ObjKind::fiber: {
      auto* f = static_cast<const ObjFiber*>(o);
      return sizeof(ObjFiber) + f->stack.capacity() * sizeof(Value) + f->frames.capacity() * sizeof(CallFrame);
    }
    case ObjKind::list: return sizeof(ObjList) + static_cast<const ObjList*>(o)->elements.capacity() * sizeof(Value);
    case ObjKind::map: return sizeof(ObjMap) + static_cast<const ObjMap*>(o)->entries.capacity() * 64;
    case ObjKind::range: return sizeof(ObjRange);
    case ObjKind::module: {
      auto* m = static_cast<const ObjModule*>(o);
      return sizeof(ObjModule) + m->variables.capacity() * (sizeof(Value) + 64);
    }
  }
  return 0;
}

void Vm::collectGarbage() {
  if (collecting_) return;
  collecting_ = true;
  markRoots();
  while (!gray_.empty()) {
    Obj* o = gray_.back();
    gray_.pop_back();
    trace(o);
  }
  size_t live = 0;
  // link is the address of the pointer leading to the current object, so head and middle are
  // unlinked alike. After a removal it stays put, as it already leads to the next object.
  Obj** link = &objects_;
  while (Obj* o = *link) {
    if (o->marked) {
      // Cleared for the next collection, where markObj would otherwise skip the object and leave
      // its references untraced.
      o->marked = false;
      live += sizeOf(o);
      link = &o->next;
    } else {
      *link = o->next;
      delete o;
    }
  }
  bytesAllocated_ = live;
  // The next collection waits until the heap doubles, with a 1 MiB floor: 3 MiB live gives 6 MiB,
  // 300 KiB live gives 1 MiB.
  nextCollection_ = std::max<size_t>(live * 2, size_t(1) << 20);
  collecting_ = false;
}

Handle::Handle(Vm& vm, Value v) : value_(v) { link(&vm); }

// The copy gets its own place in the source's Vm list, after leaving its old one. Copying a
// detached handle copies the value without rooting it.
Handle& Handle::operator=(const Handle& o) {
  if (this == &o) return *this;
  unlink();
  value_ = o.value_;
  if (o.vm_) link(o.vm_);
  return *this;
}

// Inserts at the head without setting prev_, so the handle must be unlinked on entry with prev_
// null, as unlink leaves it.
void Handle::link(Vm* vm) {
  vm_ = vm;
  next_ = vm->handles_;
  if (next_) next_->prev_ = this;
  vm->handles_ = this;
}

void Handle::unlink() {
  if (!vm_) return;
  if (prev_) prev_->next_ = next_;
  else vm_->handles_ = next_;
  if (next_) next_->prev_ = prev_;
  vm_ = nullptr;
  prev_ = next_ = nullptr;
}

}  // namespace plumo::script

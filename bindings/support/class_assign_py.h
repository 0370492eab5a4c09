// The guard of an object's class. The library's classes that share one C++ class (a family's
// model classes, made in Python over its bound class) have one layout as the interpreter sees
// it, so it would let a script move an object of one to another, whose operations would then
// read a C++ object that is not theirs. So the library's classes are
// guarded:
//   - `__class__` assignment to an object of the library's is refused, in the interpreter's
//     words for objects of another layout ("__class__ assignment: 'QuinselCellXelt' object layout
//     differs from 'QuinselCellEvb'"), unless the new class's nearest library class (the first
//     of the library's classes in its method resolution order) is the object's. Allowed so:
//     moving to a script's subclass of that class, and back. The interpreter's own checks follow
//     (a script's __slots__ or instance dictionary);
//   - `__bases__` assignment to a class whose bases, old or new, may hold a library class is
//     refused, after the interpreter's audit event of it, in the interpreter's manner
//     ("__bases__ assignment: 'ScriptEvb' derives from library class 'QuinselCellEvb'; its bases
//     are fixed", or "... 'Plain' cannot derive from library class 'QuinselCellXelt'"). No
//     script re-bases such a class, so none is worked out: the class, its new bases and its
//     subclasses keep the library classes they hold.
// An object's nearest library class is so the one it was built as, from its making to its end.
// The guard stands in front of the interpreter's own setters of `object.__class__` and
// `type.__bases__` (their descriptors are given a copy of their definition with the guard as
// setter; the getters stay), so every way to them meets it: an assignment, `object.__setattr__`,
// a call of the descriptor itself. Reading an attribute costs nothing more. An assignment that
// no library class can concern goes on to the interpreter's setter at once: a class whose
// metaclass derives from no library class's metaclass (a plain class's is `type`) holds no
// library class, before or after (for `__bases__`: the class and its new bases; a subclass's
// library classes come from a base of its own, one chain of them, whose order stays).
#pragma once

namespace quelvor::bindings {

// Puts the guard on the library's classes. Once watchInstances ran, at the module's set-up, with
// the interpreter held.
void guardClassAssignment();

}  // namespace quelvor::bindings

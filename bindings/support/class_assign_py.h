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
//   - `__bases__` assignment to a class is refused in the same words ("__bases__ assignment:
//     ...", the base the interpreter would give the class first) when the library's classes in
//     the method resolution order of the class or of one of its subclasses would change. This
//     is worked out before anything is set: the orders the interpreter would compute (C3, over
//     the interpreter's own list of subclasses); where a class's metaclass makes its own orders
//     (an `mro` of its own) and the library's classes may be concerned, the assignment is
//     refused, as the orders are not known before they are set.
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

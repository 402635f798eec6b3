#ifndef TAVIK_THROW_EXCEPTION_HPP
#define TAVIK_THROW_EXCEPTION_HPP

namespace tavik {

/// Throws a copy of e. Every throw site of the library goes through here, so
/// there is one place to break on and one place to change how errors leave.
template <class E>
[[noreturn]] inline void throw_exception(const E& e)
{
    throw e;
}

} // namespace tavik

#endif

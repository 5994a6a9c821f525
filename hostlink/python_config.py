# Prints what the build needs to know about the interpreter running it, one NAME=VALUE per line.
# Runs under Python 2.7 and Python 3.
import os
import sys
import sysconfig

var = sysconfig.get_config_var
print("VERSION=%d.%d" % sys.version_info[:2])
print("TAG=%d%d" % sys.version_info[:2])
print("INCLUDE=%s" % sysconfig.get_paths()["include"])
print("EXT_SUFFIX=%s" % (var("EXT_SUFFIX") or var("SO") or ".so"))
ldlibrary = var("LDLIBRARY") or ""
libdir = var("LIBDIR") or ""
shared = os.path.join(libdir, ldlibrary)
print("SHARED_LIBPYTHON=%s" % (shared if ldlibrary.endswith(".so") and os.path.exists(shared) else ""))
static = os.path.join(var("LIBPL") or "", var("LIBRARY") or "")
print("STATIC_LIBPYTHON=%s" % (static if os.path.isfile(static) else ""))
print("LIBPYTHON_DEPS=%s" % " ".join(filter(None, [var("LIBS"), var("SYSLIBS")])))

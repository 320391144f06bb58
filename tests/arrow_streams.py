"""An Arrow C stream made in Python (ctypes) around a pyarrow reader: it counts every schema,
batch and stream it hands over and every release of them, and can fail on request. What a
consumer must do with the structs is then visible from the outside."""

import ctypes
import errno

import pyarrow as pa


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)), ("release", SCHEMA_RELEASE),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)), ("release", ARRAY_RELEASE),
    ("private_data", ctypes.c_void_p),
]
ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_LAST_ERROR),
    ("release", STREAM_RELEASE), ("private_data", ctypes.c_void_p),
]

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

NAME = b"arrow_array_stream"


def _copy(kind, fn):
    """A function pointer read from a struct field, detached from the struct's memory (which
    the consumer may move or overwrite)."""
    return kind(ctypes.cast(fn, ctypes.c_void_p).value)


def _is_null(fn):
    return not ctypes.cast(fn, ctypes.c_void_p).value


class CountingStream:
    """Offers __arrow_c_stream__ once. `fail_next_at`: the get_next call (0-based) that fails
    with EIO; `fail_schema`: get_schema fails."""

    def __init__(self, data, fail_next_at=None, fail_schema=False):
        reader = data if isinstance(data, pa.RecordBatchReader) else pa.RecordBatchReader.from_stream(data)
        capsule = reader.__arrow_c_stream__()
        source = ArrowArrayStream.from_address(_capsule_pointer(capsule, NAME))
        self.inner = ArrowArrayStream()
        ctypes.memmove(ctypes.addressof(self.inner), ctypes.addressof(source), ctypes.sizeof(source))
        source.release = STREAM_RELEASE()  # moved out: the capsule no longer owns it
        del capsule
        self.fail_next_at, self.fail_schema = fail_next_at, fail_schema
        self.calls = 0
        self.given = {"schema": 0, "array": 0}
        self.released = {"schema": 0, "array": 0, "stream": 0}
        self.error = ctypes.create_string_buffer(b"the source went away")
        self._schema_release = self._array_release = None
        # The callbacks must live as long as the struct that points at them.
        self._cbs = (GET_SCHEMA(self._get_schema), GET_NEXT(self._get_next),
                     GET_LAST_ERROR(self._get_last_error), STREAM_RELEASE(self._release),
                     SCHEMA_RELEASE(self._release_schema), ARRAY_RELEASE(self._release_array))
        self.outer = ArrowArrayStream(*self._cbs[:4], None)

    def __arrow_c_stream__(self, requested_schema=None):
        return _capsule_new(ctypes.addressof(self.outer), NAME, None)

    def balanced(self):
        return (self.released["stream"] == 1 and self.released["schema"] == self.given["schema"]
                and self.released["array"] == self.given["array"])

    def _get_schema(self, _stream, out):
        if self.fail_schema:
            return errno.EIO
        rc = self.inner.get_schema(ctypes.byref(self.inner), out)
        if rc == 0:
            self.given["schema"] += 1
            self._schema_release = _copy(SCHEMA_RELEASE, out.contents.release)
            out.contents.release = self._cbs[4]
        return rc

    def _get_next(self, _stream, out):
        call, self.calls = self.calls, self.calls + 1
        if call == self.fail_next_at:
            return errno.EIO
        rc = self.inner.get_next(ctypes.byref(self.inner), out)
        if rc == 0 and not _is_null(out.contents.release):
            self.given["array"] += 1
            self._array_release = _copy(ARRAY_RELEASE, out.contents.release)
            out.contents.release = self._cbs[5]
        return rc

    def _get_last_error(self, _stream):
        return ctypes.addressof(self.error)

    def _release(self, stream):
        self.released["stream"] += 1
        self.inner.release(ctypes.byref(self.inner))
        stream.contents.release = STREAM_RELEASE()

    def _release_schema(self, schema):
        self.released["schema"] += 1
        schema.contents.release = self._schema_release
        self._schema_release(schema)

    def _release_array(self, array):
        self.released["array"] += 1
        array.contents.release = self._array_release
        self._array_release(array)

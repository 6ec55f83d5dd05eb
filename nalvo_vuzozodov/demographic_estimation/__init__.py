from ._cache import Cache

__all__ = ["Cache"]

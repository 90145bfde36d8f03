from . import plainsib
from .plainsib import val

print("cpkg init", __name__, __path__, val, plainsib.__name__)

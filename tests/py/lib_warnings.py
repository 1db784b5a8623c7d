# The warnings module: the three actions, the category and message rules.
import warnings
from lib_check import err

warnings.warn("x")
warnings.warn("x")
warnings.warn(b"bytes message", FutureWarning)
warnings.warn("100% sure", category=FutureWarning)


class LowPower(Warning):
    pass


class Sub(FutureWarning):
    def __init__(self, msg):
        super().__init__("sub: " + msg)


warnings.warn("battery", LowPower)
warnings.warn("cut\x00here")
warnings.simplefilter("ignore")
warnings.warn("dropped")
warnings.simplefilter(b"always")
warnings.warn("back")
warnings.simplefilter("error")
for msg, cat in (("x", FutureWarning), ("100%", Warning), ("low", LowPower), ("raw", Sub)):
    try:
        warnings.warn(msg, cat)
    except Warning as e:
        print(type(e).__name__, e.args, isinstance(e, cat))
for bad in ("default", "once", "ERROR", "module", ""):
    try:
        warnings.simplefilter(bad)
    except ValueError as e:
        print("ValueError", e.args)
err(warnings.warn, "still an error")
warnings.simplefilter("always")
err(warnings.warn, "x", ValueError)
err(warnings.warn, "x", FutureWarning("instance"))
err(warnings.warn, "x", None)
err(warnings.warn, 1, int)
err(warnings.warn, 1)
err(warnings.warn)
err(lambda: warnings.warn(message="only by keyword"))
err(lambda: warnings.warn("x", categry=Warning))
err(lambda: warnings.warn("x", Warning, category=Warning))
err(warnings.simplefilter, 1)
err(warnings.simplefilter)
err(lambda: warnings.simplefilter(action="error"))
print(warnings.__name__, sorted(dir(warnings)))

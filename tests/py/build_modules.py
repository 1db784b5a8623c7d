# The built-in modules are the ones this executable links, and only those: the core runner has the
# core's modules, the portable ones (displayio, bitmaptools, bitmapfilter, jpegio) and the test-only ones
# (_memdisplay, _bitmaptest, and _probe, which adds itself from its own folder with a root pointer
# of its own); a module that is not built fails to import like any missing one.
import gc

for name in ('digitalio', 'board', 'yarrowby_bus_device'):
    try:
        __import__(name)
    except ImportError as e:
        print('ImportError', e)

# The board has no test-only modules; its own list follows as the core runner's does.
try:
    import _probe
except ImportError as e:
    print('ImportError', e)
else:
    print(_probe, _probe.kept())
    # The registered root keeps its object alive through collections, whatever else is allocated.
    _probe.keep([i * i for i in range(40)])
    gc.collect()
    junk = [[i, -i] for i in range(300)]
    gc.collect()
    print(_probe.kept() == [i * i for i in range(40)], len(junk))

help('modules')

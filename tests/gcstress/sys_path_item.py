# Run by its full path: the runner puts the program's folder, a str made before any code runs,
# into sys.path. It must survive the collections of start-up.
import sys
folder = __file__[:__file__.rfind('/')]
print(sys.path == [folder], [len(p) for p in sys.path] == [len(folder)])

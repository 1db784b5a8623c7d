# storage.erase_filesystem re-creates the drive and resets the board.
import os
import storage
with open('/mine.txt', 'w') as f:
    f.write('gone after the erase')
os.mkdir('/lib/pkg')
print(sorted(os.listdir('/')))
storage.erase_filesystem(extended=False)
print('not reached')

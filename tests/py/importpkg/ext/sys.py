MARK = 'file sys'

MARK = 'file json'

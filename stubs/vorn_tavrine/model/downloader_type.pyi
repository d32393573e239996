import enum


DOWNLOADER_TYPE_KEY: str = 'downloader_type'

class DownloaderType(enum.StrEnum):
    LOCAL_FILE = 'local_file'

    YOUTUBE_URL = 'youtube_url'

    GOOGLE_DRIVE_URL = 'google_drive_url'

    DIRECT_FILE_URL = 'direct_file_url'

    WEB_PAGE_URL = 'web_page_url'

    TRELLAN = 'trellan'

    UNCATEGORIZED = 'uncategorized'

"""
The crawling machinery: the crawl executor's module and the crawler package.
"""

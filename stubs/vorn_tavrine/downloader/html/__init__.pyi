"""Web page downloaders and the crawling machinery they run."""

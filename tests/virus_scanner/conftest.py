import pytest

from servers.clamav_daemon import ClamAVDaemon, DaemonUnavailable
from servers.launching import service_missing


def start_daemon(home):
    try:
        return ClamAVDaemon(home).start()
    except DaemonUnavailable as error:
        service_missing(str(error))


@pytest.fixture(scope="session")
def clamav_daemon(tmp_path_factory):
    daemon = start_daemon(tmp_path_factory.mktemp("clamd"))
    yield daemon
    daemon.stop()


@pytest.fixture
def spare_clamav_daemon(tmp_path):
    """A daemon of the test's own, which the test may stop."""
    daemon = start_daemon(tmp_path / "spare-clamd")
    yield daemon
    daemon.stop()

"""The random source and the device id on the test board's firmware, with their faults set through
testboard: os.urandom refuses without a random source, a new volume's serial then comes from the
device id, and the unique id is the 4 id bytes and 28 zeros, or 32 zeros with both notes on the
console when the id fails.

    test_random_source.py TEST_BOARD PRODUCTION_BOARD"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, RAMDISK, HardwareTest, main  # noqa: E402


class RandomSourceTest(HardwareTest):
    def test_failing_random_source_and_device_id(self):
        got, log, status = self.run_programs((ATTEMPT, RAMDISK, """
            import microcontroller, os, storage, testboard
            def serial():
                # The volume id of a FAT12 boot record.
                disk = RAMDisk(128)
                storage.VfsFat.mkfs(disk)
                return bytes(disk.data[39:43])
            uid = microcontroller.cpu.uid
            print(uid[:4], uid[4:] == bytes(28), serial() != uid[:4])
            testboard.random_fail(-5)
            attempt(lambda: os.urandom(4))
            attempt(lambda: os.urandom(0))
            print(serial() == uid[:4])
            testboard.device_id_fail(-5)
            print(microcontroller.cpu.uid == bytes(32), serial())
            testboard.random_fail(0)
            testboard.device_id_fail(0)
            print(len(os.urandom(4)), microcontroller.cpu.uid == uid)
        """), args=["--device-id=0x01020304"])
        self.assertEqual((got, status), (
            "bytearray(b'\\x01\\x02\\x03\\x04') True True\n" +
            "NotImplementedError No hardware random available\n" * 2 +
            "True\nTrue b'\\x00\\x00\\x00\\x00'\n4 True\n", 0), log)
        self.assertIn("UID retrieval failed: -5\nUID shorter 0 than defined length 32\n", log)


if __name__ == "__main__":
    main()

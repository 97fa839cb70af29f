#!/usr/bin/python3
"""A headless Chromium for the page tests, driven by WebDriver (selenium).

Reads one JSON command a line on stdin and answers one JSON line on stdout:
  {"open": URL}                         loads a page
  {"eval": JS}                          runs JS (a function body) and answers its value
  {"drag": {"pointer": "mouse"|"touch", "path": [[x, y], ...]}}
                                        presses at the first viewport point, moves
                                        through the others and lifts
  {"keys": {"css": SELECTOR, "text": T}} clears the field and types T ("\\n" is Enter)
  {"size": [W, H]}                      sets the viewport to W x H CSS pixels
  {"screenshot": PATH}
  {"quit": true}
Each answer is {"value": ...} or {"error": TEXT}.
"""
import json
import signal
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys


def start():
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,900", "--no-first-run", "--disable-background-networking"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def drag(driver, pointer, path):
    kind = interaction.POINTER_TOUCH if pointer == "touch" else interaction.POINTER_MOUSE
    builder = ActionBuilder(driver, mouse=PointerInput(kind, pointer), duration=50)
    p = builder.pointer_action
    p.move_to_location(int(path[0][0]), int(path[0][1]))
    p.pointer_down()
    for x, y in path[1:]:
        p.move_to_location(int(x), int(y))
    p.pointer_up()
    builder.perform()


def main():
    driver = start()

    def stop(*_):
        driver.quit()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    for line in sys.stdin:
        command = json.loads(line)
        try:
            if "open" in command:
                driver.get(command["open"])
                value = True
            elif "eval" in command:
                value = driver.execute_script(command["eval"])
            elif "drag" in command:
                drag(driver, command["drag"]["pointer"], command["drag"]["path"])
                value = True
            elif "keys" in command:
                field = driver.find_element(By.CSS_SELECTOR, command["keys"]["css"])
                field.click()
                field.send_keys(Keys.CONTROL, "a")
                field.send_keys(Keys.DELETE)
                field.send_keys(command["keys"]["text"].replace("\n", Keys.ENTER))
                value = True
            elif "size" in command:
                width, height = command["size"]
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": width, "height": height, "deviceScaleFactor": 1,
                                        "mobile": False})
                value = True
            elif "screenshot" in command:
                value = driver.save_screenshot(command["screenshot"])
            elif "quit" in command:
                break
            else:
                raise ValueError("no such command")
            answer = {"value": value}
        except Exception as e:  # the test reads the reason
            answer = {"error": "%s: %s" % (type(e).__name__, e)}
        print(json.dumps(answer), flush=True)
    driver.quit()


if __name__ == "__main__":
    main()

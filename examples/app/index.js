// The courier's JavaScript application as `app` runs it from tools/dev-server:
//   dev-server --port 8081 examples/app   and then   app
// It tells on the console what it does.
const log = (text) => console.log("ravo example: " + text);

function App(props) {
  log("started with " + JSON.stringify(props));
  Linking.addEventListener("url", ({ url }) => log("opened " + url));
}

AppRegistry.registerComponent("main", () => App);

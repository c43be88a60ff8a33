// The application that the process tests run: it tells on standard error what it learns.
console.log("bundle: evaluated");

AppRegistry.registerComponent("main", () => (props) => {
  console.log("bundle: main started with " + JSON.stringify(props));
  Linking.addEventListener("url", ({ url }) => console.log("bundle: opened " + url));
  setTimeout(() => console.log("bundle: listening"), 0);
});

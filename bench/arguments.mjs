// Command-line options of the benchmark scripts: each taken out of `args`
// (the script's arguments), so that what is left is positional.

// The value after `name`, or null when the option is absent.
export function takeOption(args, name) {
  const at = args.indexOf(name);
  if (at < 0) return null;
  const [, value] = args.splice(at, 2);
  return value;
}

// Whether the switch `name` was given.
export function takeSwitch(args, name) {
  const at = args.indexOf(name);
  if (at < 0) return false;
  args.splice(at, 1);
  return true;
}
